#include "hostside/session_start.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "datafiles/folders.h"
#include "hostside/send_pump.h"
#include "p2p/candidate_tasks.h"
#include "net/async_queue.h"
#include "platform/system/allocator.h"
#include "wire/wire_message.h"

namespace wl {

namespace {

constexpr const char* kSharingStatus = "Verbunden - Bildschirm wird geteilt";

void start_session_threads(HostSession& session, InputQueueReceiver input_queue, SharedCaptureRect capture_rect,
                           const SharedHost& shared) {
  // Threads are kept (not detached) so that the end of the session can wait for them.
  session.threads.emplace_back([input = std::move(input_queue), rect = capture_rect, outbox = session.host_outbox,
                                cells = session.cells, shared]() mutable {
    host_control_loop(std::move(input), std::move(rect), std::move(outbox), std::move(cells), std::move(shared));
  });
  session.threads.emplace_back(
      [cells = session.cells, outbox = session.host_outbox, rect = std::move(capture_rect), shared]() mutable {
        host_video_thread(std::move(cells), std::move(outbox), std::move(rect), std::move(shared));
      });
}

// None (and a capture-log line) when the path cannot start, among others with TN_NOP2P set.
DirectPathPtr open_direct_path(HostSession& session, const SessionKey& session_key,
                               const boost::asio::any_io_executor& executor) {
  Result<DirectPathPtr> path = start_direct_path(executor, session_key, SessionRole::host, shared_stop_flag(session.cells));
  if (path) return std::move(*path);
  append_capture_log("p2p aus: " + path.error_text());
  return nullptr;
}

}  // namespace

HostSession::HostSession() : cells(new_session_cells()) {}

HostSession::~HostSession() = default;

void end_host_session(std::unique_ptr<HostSession> session) {
  if (!session) return;
  stop_session_cells(*session->cells);
  session->host_outbox.close_queue();
  session->host_outbox.reset();
  session->input_queue.reset();
  session->threads.clear();  // joins
  session->audio = SessionAudio{};
  session->direct_path.reset();
  session.reset();
  platform::release_free_memory();
}

Status start_host_session(HostSession& session, const SessionKey& session_key, const RelayOutbox& relay,
                          const SharedHost& shared, const boost::asio::any_io_executor& runtime) {
  shared->session_code.set(confirmation_code(session_key));
  auto cipher = std::make_shared<LockedSessionCipher>(session_key, SessionRole::host);
  if (Status queued = relay.send_binary(accepted_frame()); !queued) return queued;

  // The send pump, the candidate task and the direct path's loops share the path's socket: one strand
  // for the session keeps them from running at the same time, as on the viewer's side.
  const boost::asio::any_io_executor executor = boost::asio::make_strand(runtime);
  DirectPathPtr direct_path = open_direct_path(session, session_key, executor);

  auto [outbox, outbox_receiver] = make_async_queue<Bytes>(executor);
  boost::asio::co_spawn(executor, host_send_pump(std::move(outbox_receiver), cipher, relay, direct_path),
                        end_process_on_task_failure);
  session.host_outbox.close_queue();  // an earlier session's pump, should one still run
  session.host_outbox = outbox;

  if (direct_path) {
    boost::asio::co_spawn(
        executor, host_candidate_task(direct_path, [outbox](Bytes encoded) { return outbox.push(std::move(encoded)); }, shared),
        end_process_on_task_failure);
    session.direct_path = std::move(direct_path);
  }

  // Replacing the handle stops an earlier session audio.
  session.audio = start_session_audio(
      shared->audio_switches,
      [outbox](WireMessage message) { (void)outbox.push(encode_wire_message(message)); }, AudioRole::Host);

  auto [input_sender, input_receiver] = make_input_queue();
  start_session_threads(session, std::move(input_receiver), new_capture_rect(), shared);

  session.cipher = std::move(cipher);
  session.input_queue = std::move(input_sender);
  session.handshake.reset();
  session.session_key.reset();
  session.phase = HostSessionPhase::running;
  shared->host_session_running.store(true);
  shared->session_status.set(kSharingStatus);
  return {};
}

}  // namespace wl
