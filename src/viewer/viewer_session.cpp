#include "viewer/viewer_session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <functional>
#include <thread>
#include <variant>

#include "base/env.h"
#include "crypto/handshake.h"
#include "net/relay_link.h"
#include "net/relay_stream.h"
#include "net/relay_text.h"
#include "datafiles/folders.h"
#include "p2p/candidate_tasks.h"
#include "p2p/direct_path.h"
#include "viewer/clipboard_thread.h"
#include "viewer/host_messages.h"
#include "viewer/session_tasks.h"
#include "wire/wire_message.h"
#include "xfer/file_receiver.h"

namespace wl {

namespace {

using std::chrono::steady_clock;

constexpr const char* kPairedStatus = "Gekoppelt - Authentifizierung...";
constexpr const char* kConnectedStatus = "Verbunden";
constexpr const char* kPeerGone = "Gegenstelle hat die Sitzung beendet";

// What the file receiver and the session audio send goes through the session outbox. The callback does
// not keep the shared state alive: the receiver lives inside it.
std::function<void(WireMessage)> send_callback(const SharedHost& shared) {
  return [weak = std::weak_ptr<SharedHostState>(shared)](WireMessage message) {
    if (SharedHost state = weak.lock()) state->send_to_session(std::move(message));
  };
}

std::string relay_error_text(const std::string& msg) {
  if (msg == "busy") return "Host hat bereits eine Sitzung";
  if (msg == "offline") return "ID ist nicht online";
  return msg;
}

// What one viewer session owns besides its relay link; nothing of it outlives the session loop.
class ViewerSession {
 public:
  ViewerSession(SharedHost shared, RelayOutbox relay, std::optional<std::string> password,
                boost::asio::any_io_executor executor)
      : shared_(std::move(shared)),
        relay_(std::move(relay)),
        executor_(std::move(executor)),
        handshake_(std::move(password), shared_->device_name.get()) {
    frames_.start = steady_clock::now();
    frames_.stats_time = frames_.start;
  }
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;
  ~ViewerSession() { finish(); }

  Status paired() {
    shared_->set_viewer_status(kPairedStatus);
    return relay_.send_binary(handshake_.begin_pairing());
  }

  // An error ends the session with its text.
  Status binary(const Bytes& message) {
    ViewerHandshakeStep step = handshake_.on_frame(message);
    if (auto* failed = std::get_if<viewer_step::Failed>(&step)) return fail(failed->reason);
    if (auto* hello = std::get_if<viewer_step::HostHelloAnswered>(&step)) return host_hello(*hello);
    if (std::holds_alternative<viewer_step::Accepted>(step)) accepted();
    if (std::holds_alternative<viewer_step::SealedFrame>(step)) handle_host_frame(frames_, shared_, message);
    return {};
  }

  // Stops what the session started and releases what it holds; every thread it started has ended when
  // this returns, except the decode thread, which ends once its queue has lost its last sender (here);
  // from here on it publishes nothing.
  void finish() {
    stop_ping_task();
    shared_->viewer_connected.store(false);  // ends the clipboard thread within one round
    if (clipboard_thread_.joinable()) clipboard_thread_.join();
    end_file_receiver();
    stop_direct_path();
    if (frames_.decoder) close_decoder_output(*frames_.decoder);
    frames_ = ViewerFrameState{};
  }

 private:
  Status host_hello(viewer_step::HostHelloAnswered& hello) {
    frames_.cipher = std::make_shared<LockedSessionCipher>(hello.session_key, SessionRole::viewer);
    session_key_ = hello.session_key;
    shared_->session_code.set(hello.code);
    if (Status sent = relay_.send_binary(std::move(hello.reply)); !sent) return sent;
    if (hello.asked_for_access) shared_->set_viewer_status("Warte auf Bestaetigung ... (Code " + hello.code + ")");
    return {};
  }

  // A second acceptance repeats every step; what the first one started is ended or kept, never doubled.
  void accepted() {
    // The outbox first: whoever sees the session connected sends input at once, and it must not be lost.
    open_session_outbox();
    shared_->viewer_connected.store(true);
    shared_->set_viewer_status(kConnectedStatus);
    shared_->transfers.set({});
    open_file_receiver();
    shared_->send_to_session(WireMessage{wire::H264Allowed{!env_is_set("TN_NOH264")}});
    ensure_decode_thread(frames_.decoder, shared_);
    // Replacing the handle stops an earlier session audio.
    frames_.audio = start_session_audio(shared_->audio_switches, send_callback(shared_), AudioRole::Viewer);
    start_direct_path_once_more();
    if (!clipboard_thread_.joinable()) clipboard_thread_ = std::jthread([shared = shared_] { clipboard_sync_thread(shared); });
    start_ping_task();
  }

  // The path's loops hold a clone of the decoder handle; they end (and let the decode thread end) once
  // the path's stop flag is set, which the session keeps for that reason.
  void start_direct_path_once_more() {
    stop_direct_path();
    if (env_is_set("TN_NOP2P")) return;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    Result<DirectPathPtr> path = start_direct_path(executor_, *session_key_, SessionRole::viewer, stop);
    if (!path) {
      append_capture_log("p2p aus: " + path.error_text());
      return;
    }
    frames_.direct_path = *path;
    direct_stop_ = std::move(stop);
    DecoderHandle decoder = *frames_.decoder;
    ViewerHandOver hand_over{[decoder, weak = std::weak_ptr<SharedHostState>(shared_)](
                                 std::uint32_t width, std::uint32_t height, bool key_frame, Bytes access_unit) {
                               if (SharedHost shared = weak.lock())
                                 feed_decoder(decoder, *shared, width, height, key_frame, std::move(access_unit));
                             },
                             decoder.waiting_for_key, shared_};
    boost::asio::co_spawn(executor_, viewer_candidate_task(std::move(*path), std::move(hand_over)),
                          end_process_on_task_failure);
  }

  void stop_direct_path() {
    if (direct_stop_) direct_stop_->store(true);
    direct_stop_.reset();
    frames_.direct_path.reset();
  }

  void open_file_receiver() {
    end_file_receiver();
    file_receiver_ = std::make_shared<FileReceiver>(shared_, send_callback(shared_), TransferSide::viewer);
    shared_->file_sender.set(file_receiver_);
  }

  // Only this session's own receiver leaves the slot; its transfers are aborted.
  void end_file_receiver() {
    if (!file_receiver_) return;
    shared_->file_sender.with([&](std::shared_ptr<FileReceiver>& slot) {
      if (slot == file_receiver_) slot.reset();
    });
    file_receiver_->abort_all();
    file_receiver_.reset();
  }

  // A new outbox replaces an earlier one; the earlier outbox task ends once its sender is dropped.
  void open_session_outbox() {
    auto [sender, receiver] = make_async_queue<WireMessage>(executor_);
    shared_->session_outbox.set(std::make_shared<ViewerOutbox>(std::move(sender)));
    boost::asio::co_spawn(executor_, viewer_outbox_task(std::move(receiver), frames_.cipher, relay_),
                          end_process_on_task_failure);
  }

  void start_ping_task() {
    stop_ping_task();
    ping_ = std::make_shared<PingTaskControl>(executor_);
    boost::asio::co_spawn(executor_, viewer_ping_task(ping_, frames_.start, frames_.cipher, relay_),
                          end_process_on_task_failure);
  }

  void stop_ping_task() {
    if (ping_) ping_->stop();
    ping_.reset();
  }

  SharedHost shared_;
  RelayOutbox relay_;
  boost::asio::any_io_executor executor_;
  ViewerHandshake handshake_;
  ViewerFrameState frames_;
  std::shared_ptr<PingTaskControl> ping_;
  std::optional<SessionKey> session_key_;
  std::shared_ptr<FileReceiver> file_receiver_;
  std::shared_ptr<std::atomic<bool>> direct_stop_;
  std::jthread clipboard_thread_;
};

boost::asio::awaitable<Status> read_relay(RelayLink& link, ViewerSession& session) {
  for (;;) {
    RelayReceived item = co_await link.receive();
    if (item.kind == RelayReceived::Kind::End) co_return Status{};
    if (item.kind == RelayReceived::Kind::Failed) co_return fail(item.error);
    const RelayMessage& message = item.message;
    if (message.kind == RelayMessageKind::Binary) {
      if (message.payload.empty()) continue;
      Status handled = session.binary(message.payload);
      if (!handled) co_return handled;
      continue;
    }
    if (message.kind != RelayMessageKind::Text) continue;
    const RelayText text = read_relay_text(message.text_view());
    if (text.type == "paired") {
      Status sent = session.paired();
      if (!sent) co_return sent;
    } else if (text.type == "peer_gone") {
      co_return fail(kPeerGone);
    } else if (text.type == "error") {
      co_return fail(relay_error_text(text.msg));
    }
  }
}

}  // namespace

void ViewerSessionStop::stop() {
  std::lock_guard guard(mutex_);
  requested_ = true;
  if (stream_) boost::asio::post(executor_, [stream = stream_] { stream->stop_reading(); });
}

bool ViewerSessionStop::requested() const {
  std::lock_guard guard(mutex_);
  return requested_;
}

void ViewerSessionStop::attach(std::shared_ptr<RelayStream> stream, boost::asio::any_io_executor executor) {
  std::lock_guard guard(mutex_);
  stream_ = std::move(stream);
  executor_ = std::move(executor);
}

void ViewerSessionStop::detach() {
  std::lock_guard guard(mutex_);
  stream_.reset();
  executor_ = {};
}

std::string partner_id_digits(std::string_view partner_id) {
  std::string digits;
  for (char c : partner_id)
    if (c >= '0' && c <= '9') digits.push_back(c);
  return digits;
}

boost::asio::awaitable<Status> viewer_session_loop(SharedHost shared, std::string partner_id,
                                                   std::optional<std::string> password,
                                                   std::shared_ptr<ViewerSessionStop> stop) {
  if (!stop) stop = std::make_shared<ViewerSessionStop>();
  auto executor = co_await boost::asio::this_coro::executor;
  Result<std::shared_ptr<RelayStream>> opened = co_await connect_relay(shared->relay_url);
  if (!opened) co_return opened.error();
  stop->attach(*opened, executor);
  RelayLink link = RelayLink::open(std::move(*opened), executor);
  Status sent = link.outbox().send_text(connect_text(partner_id_digits(partner_id)));
  if (!sent) {
    link.finish(false);
    co_return sent;
  }
  ViewerSession session(shared, link.outbox(), std::move(password), executor);
  // g++ 12 miscompiles co_await inside a conditional expression, so this stays a plain statement.
  Status result;
  if (!stop->requested()) result = co_await read_relay(link, session);
  // A link that the user ended counts as a normal end, whatever the read reported.
  if (stop->requested()) result = Status{};
  stop->detach();
  session.finish();
  (void)link.outbox().send_text(bye_text);
  link.finish(true);
  co_return result;
}

boost::asio::awaitable<void> run_viewer_session(SharedHost shared, std::string partner_id,
                                                std::optional<std::string> password,
                                                std::shared_ptr<ViewerSessionStop> stop) {
  shared->viewer_running.store(true);
  shared->set_viewer_status("Verbinde mit " + partner_id);
  Status result = co_await viewer_session_loop(shared, partner_id, std::move(password), std::move(stop));
  shared->viewer_connected.store(false);
  shared->session_outbox.set(nullptr);
  shared->latest_picture.set(std::nullopt);
  shared->set_viewer_status(result ? std::string("Sitzung beendet") : "Fehler: " + result.error_text());
  // Last, so whoever sees the session ended also sees its end state.
  shared->viewer_running.store(false);
}

std::shared_ptr<ViewerSessionStop> spawn_viewer_session(const boost::asio::any_io_executor& executor, SharedHost shared,
                                                        std::string partner_id, std::optional<std::string> password) {
  auto stop = std::make_shared<ViewerSessionStop>();
  boost::asio::co_spawn(boost::asio::make_strand(executor),
                        run_viewer_session(std::move(shared), std::move(partner_id), std::move(password), stop),
                        end_process_on_task_failure);
  return stop;
}

}  // namespace wl
