#pragma once
// The host's record of one viewer session and the start of an accepted session: the cipher, the
// acceptance, the send pump and the session threads.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "audio/session_audio.h"
#include "base/result.h"
#include "crypto/handshake.h"
#include "crypto/sealing.h"
#include "hostside/session_cells.h"
#include "hostside/control_loop.h"
#include "hostside/input_queue.h"
#include "hostside/video_thread.h"
#include "net/relay_link.h"
#include "p2p/direct_path.h"
#include "shared/host_state.h"

namespace wl {

enum class HostSessionPhase : std::uint8_t {
  waiting_for_hello = 0,
  hello_answered = 1,
  waiting_for_answer = 2,  // an access request waits for the local user
  running = 3,
};

// At most one exists at a time; only the host session task touches it.
struct HostSession {
  HostSession();
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  SharedSessionCells cells;
  HostSessionPhase phase = HostSessionPhase::waiting_for_hello;
  // Phases 0 and 1: salt, own secret (wiped when it is done) and the two public keys.
  std::unique_ptr<HostHandshake> handshake;
  // Phase 2: the key of the waiting access request and when the request arrived.
  std::optional<SessionKey> session_key;
  std::chrono::steady_clock::time_point request_since{};
  // Phase 3.
  std::shared_ptr<LockedSessionCipher> cipher;
  InputQueueSender input_queue;
  HostOutbox host_outbox;  // kept to stop the send pump when the session ends
  DirectPathPtr direct_path;  // none when the direct path did not start; its loops watch the stop flag
  SessionAudio audio;
  std::vector<std::jthread> threads;
};

// Ends the record: changed display modes are put back, the stop flag is set, the send pump's queue is
// closed, the input queue released, every session thread joined and the session audio stopped.
void end_host_session(std::unique_ptr<HostSession> session);

// Turns an accepted handshake into a running session (phase 3): publishes the confirmation code, builds
// the cipher, queues the acceptance, spawns the send pump and the direct path's tasks on a strand of
// `runtime` of the session's own and starts the session threads.
// Fails only when the acceptance cannot be queued; then nothing has been started.
Status start_host_session(HostSession& session, const SessionKey& session_key, const RelayOutbox& relay,
                          const SharedHost& shared, const boost::asio::any_io_executor& runtime);

}  // namespace wl
