#pragma once
// One session's direct UDP path: the socket and its cipher, the peer's candidate addresses, the probe
// loop that finds and watches the path and the receive loop that answers probes and joins picture
// fragments. Only the host sends pictures over it (direct_send.h); everything else stays on the relay.
//
// Per session and side: start_direct_path; a candidate task (candidate_tasks.h) runs discover_candidates
// on path->socket, sends the list over the relay and only then spawns direct_probe_loop and
// direct_receive_loop. Both loops end once *stop is set.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/guarded.h"
#include "base/result.h"
#include "base/text.h"
#include "crypto/sealing.h"
#include "shared/host_state.h"

namespace wl {

// The path's waits; tests shorten them, the program keeps these values.
struct DirectPathTimings {
  std::chrono::milliseconds search_period{250};   // probing every candidate
  std::chrono::milliseconds direct_period{1000};  // probing the confirmed peer
  std::chrono::milliseconds loss_after{3000};     // silence (strictly more) that counts as a lost path
  std::chrono::milliseconds receive_wait{500};    // bounds how long a stop or a stale entry waits
  std::chrono::milliseconds stale_after{400};     // incomplete pictures are given up after this
};

struct DirectPath {
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<boost::asio::ip::udp::socket> socket;
  std::shared_ptr<UdpCipher> cipher;
  std::atomic<bool> direct{false};
  std::shared_ptr<std::atomic<bool>> stop;
  Guarded<std::vector<boost::asio::ip::udp::endpoint>> candidates;
  Clock::time_point clock_base;
  Guarded<Clock::time_point> last_received;
  Guarded<std::optional<boost::asio::ip::udp::endpoint>> peer;
  std::atomic<std::uint32_t> rtt_ms{0};
  std::atomic<std::uint32_t> next_message{0};
  SessionRole role = SessionRole::viewer;
  DirectPathTimings timings;

  // Milliseconds since clock_base.
  std::uint64_t now_millis() const;
  bool stopped() const { return stop->load(); }
};

using DirectPathPtr = std::shared_ptr<DirectPath>;

// Refuses with "per TN_NOP2P abgeschaltet" when TN_NOP2P is set (even empty); otherwise binds a UDP
// socket to 0.0.0.0:0 on the executor, non-blocking, with the role's UdpCipher. Fails with the system's
// error text.
Result<DirectPathPtr> start_direct_path(boost::asio::any_io_executor executor, const SessionKey& session_key,
                                        SessionRole role, std::shared_ptr<std::atomic<bool>> stop,
                                        DirectPathTimings timings = {});

// Replaces the peer's candidates with the texts that parse as address:port (IPv6 in brackets), port not 0.
void add_peer_candidates(DirectPath& path, const std::vector<std::string>& texts);

// Seals and sends one probe (kind 0) or answer (kind 1); a send error is ignored.
void send_probe(DirectPath& path, const boost::asio::ip::udp::endpoint& to, std::uint8_t kind, std::uint64_t value);

// Seals `plaintext` and sends it, waiting while the socket's send buffer is full; false on a send error.
boost::asio::awaitable<bool> send_sealed(DirectPath& path, const boost::asio::ip::udp::endpoint& to,
                                         std::span<const std::uint8_t> plaintext);

// How the host shows the path's state: set_direct_status (candidate_tasks.h) bound to its shared state.
using DirectStatusSink = std::function<void(bool direct, std::uint32_t rtt_ms)>;

// The host passes its status sink; the viewer passes none and gets direct_active of `shared` set.
boost::asio::awaitable<void> direct_probe_loop(DirectPathPtr path, SharedHost shared, SessionRole role,
                                               DirectStatusSink set_direct_status = {});

// The viewer's hand-over of a picture joined from fragments (the decode thread's submit_picture).
using PictureSink = std::function<void(std::uint32_t width, std::uint32_t height, bool key_frame, Bytes access_unit)>;

struct ViewerHandOver {
  PictureSink submit_picture;
  std::shared_ptr<std::atomic<bool>> key_frame_flag;  // the viewer session's key-frame wait flag
  SharedHost shared;
};

// The host passes no hand-over (completed messages are dropped unread).
boost::asio::awaitable<void> direct_receive_loop(DirectPathPtr path, std::optional<ViewerHandOver> viewer);

}  // namespace wl
