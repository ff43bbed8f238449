/*
 * Runs one media session: each pass applies waiting SDP messages, sends what is due, then takes
 * exactly one output from the stack. That output is a datagram to send, an event to handle or a
 * deadline, and only a deadline makes the loop wait on the UDP socket. Session, socket and queues
 * come in through `RtcLoopInput`; what lasts between passes is in `LoopState`. A stop request ends
 * the loop with success, an error or a lost connection with a failure.
 */
#include "meetrtc/rtc_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/env.h"
#include "meetrtc/receive_path.h"
#include "meetrtc/send_path.h"
#include "meetrtc/stack_adapter.h"

namespace wl {

namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

// `recvfrom` cuts a longer datagram to this size.
constexpr std::size_t kReceiveBufferSize = 4000;

Error system_error(int error) { return fail(std::strerror(error)); }

template <class Fn>
void update_stats(const SharedMediaStats& stats, Fn&& fn) {
  if (stats) stats->with([&](MediaStats& s) { fn(s); });
}

void send_event(RtcLoopInput& input, MediaEvent event) {
  if (input.media_events) input.media_events->send(std::move(event));
}

std::uint64_t rounded_estimate(double bits) {
  // Written as a negation so that NaN gives 0 too, like zero and negative values.
  if (!(bits > 0)) return 0;
  const double up = std::ceil(bits);
  // As a double this limit is 2^64, and converting a value that large to 64 bits is undefined, so
  // it is capped. An estimate of 1000.2 becomes 1001.
  if (up >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(up);
}

// Needs a session that is not null, which `rtc_session_loop` checks before building this. The
// input is held by reference and must outlive it.
struct LoopState {
  explicit LoopState(RtcLoopInput& in, SendState send_state)
      : input(in), stack(*in.session), send(std::move(send_state)) {}
  RtcLoopInput& input;
  StackAdapter stack;
  SendState send;
  ReceiveState receive;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReceiveBufferSize);
  bool connected_reported = false;
};

// An offer that cannot be parsed ends the loop, while one the session refuses is only reported as
// a status and the loop goes on.
Status apply_offer(RtcLoopInput& input, const std::string& text) {
  auto offer = webrtc::parse_sdp(text);
  if (!offer) return fail("Angebot unlesbar: " + offer.error_text());
  auto answer = input.session->session().accept_offer(*offer);
  if (!answer) {
    send_event(input, media_event::Status{"Angebot: " + answer.error_text()});
    return {};
  }
  if (input.answers) input.answers->push(webrtc::render_sdp(*answer));
  return {};
}

Status apply_answer(RtcLoopInput& input, const std::string& text) {
  auto answer = webrtc::parse_sdp(text);
  if (!answer) return fail("Antwort unlesbar: " + answer.error_text());
  // An answer without an open offer is ignored, but only once it has parsed: an unreadable one
  // ends the loop either way.
  if (!input.pending_offer) return {};
  const webrtc::PendingOffer pending = *input.pending_offer;
  // Cleared before the session judges the answer, so one offer takes at most one answer; a second
  // is ignored by the check above.
  input.pending_offer.reset();
  if (auto accepted = input.session->session().accept_answer(pending, *answer); !accepted) {
    return fail("Antwort abgelehnt: " + accepted.error_text());
  }
  return {};
}

Status apply_sdp_messages(RtcLoopInput& input) {
  if (!input.sdp_messages) return {};
  while (auto message = input.sdp_messages->try_receive()) {
    Status applied = std::holds_alternative<sdp_message::Angebot>(*message)
                         ? apply_offer(input, std::get<sdp_message::Angebot>(*message).sdp)
                         : apply_answer(input, std::get<sdp_message::Antwort>(*message).sdp);
    if (!applied) return applied;
  }
  return {};
}

// One receive of at most `wait`, then the stack's time-out; a stack that has ended ends the loop.
Result<bool> receive_and_tick(LoopState& state, std::chrono::milliseconds wait) {
  RtcLoopInput& input = state.input;
  const int fd = input.socket.fd();
  // A zero time-out would mean waiting without end; `receive_wait` never gives less than 1 ms. 10
  // ms become a `tv_usec` of 10000.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return system_error(errno);
  // On a non-blocking socket the time-out has no effect: `recvfrom` would return at once and the
  // loop would spin.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return system_error(errno);
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  const ssize_t n = ::recvfrom(fd, state.buffer.data(), state.buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                               &from_size);
  // Zero is an empty datagram, not an end of stream as with TCP.
  if (n >= 0) {
    sockaddr_in local{};
    socklen_t local_size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) return system_error(errno);
    if (from.sin_family == AF_INET) {
      const webrtc::Endpoint source(boost::asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
      const webrtc::Endpoint destination(boost::asio::ip::address_v4(ntohl(local.sin_addr.s_addr)),
                                         ntohs(local.sin_port));
      (void)input.session->handle_datagram(source, destination,
                                           std::span(state.buffer.data(), static_cast<std::size_t>(n)),
                                           input.clock->steady_now());
    }
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return fail(std::string("UDP: ") + std::strerror(errno));
  }
  // Reached after a datagram, a time-out and an interrupted call alike, so the stack's timers keep
  // up even under steady traffic.
  input.session->handle_timeout(input.clock->steady_now());
  return input.session->is_alive();
}

void transmit(RtcLoopInput& input, const webrtc::Transmit& out) {
  // The socket code here handles IPv4 only, so other destinations are skipped. A failed send is
  // treated like a datagram lost on the way.
  if (!out.destination.address().is_v4()) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(out.destination.port());
  to.sin_addr.s_addr = htonl(out.destination.address().to_v4().to_uint());
  (void)::sendto(input.socket.fd(), out.data.data(), out.data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Nothing when the loop goes on; a result when the event ends it.
std::optional<Status> handle_event(LoopState& state, webrtc::MediaEvent& event) {
  RtcLoopInput& input = state.input;
  if (std::holds_alternative<webrtc::ConnectedEvent>(event)) {
    // The stack reports its estimate only when it changes; until then its starting value holds.
    const std::uint64_t start_estimate = rounded_estimate(input.session->stats().send_estimate);
    update_stats(input.stats, [&](MediaStats& s) {
      s.connected = true;
      if (s.send_estimate == 0) s.send_estimate = start_estimate;
    });
    // `Verbunden` goes out once per loop, however often the stack reports a connection.
    if (!state.connected_reported) {
      state.connected_reported = true;
      send_event(input, media_event::Verbunden{});
    }
  } else if (auto* ice = std::get_if<webrtc::IceStateEvent>(&event)) {
    if (ice->state == webrtc::IceState::disconnected) return Status(fail(kConnectionLost));
  } else if (auto* frame = std::get_if<webrtc::ReceivedFrame>(&event)) {
    ReceiveContext context{state.stack, input.track_map, input.stats, *input.media_events, input.keys,
                           input.clock->steady_now()};
    receive_media(state.receive, received_media(std::move(*frame)), context);
  } else if (auto* wish = std::get_if<webrtc::KeyFrameRequest>(&event)) {
    // These are flags, not a queue: several requests before a flag is read add up to one key
    // frame.
    if (input.key_frames && wish->mid == input.camera_mid) input.key_frames->camera = true;
    if (input.key_frames && wish->mid == input.screen_mid) input.key_frames->screen = true;
  } else if (auto* estimate = std::get_if<webrtc::SendEstimate>(&event)) {
    const std::uint64_t bits = rounded_estimate(estimate->bits_per_second);
    update_stats(input.stats, [&](MediaStats& s) { s.send_estimate = bits; });
  }
  return std::nullopt;
}

// One poll of the stack and its one output.
std::optional<Status> handle_output(LoopState& state) {
  RtcLoopInput& input = state.input;
  webrtc::MediaOutput output = input.session->poll();
  if (auto* error = std::get_if<Error>(&output)) return Status(fail("WebRTC: " + error->text));
  if (auto* timeout = std::get_if<webrtc::TimeoutOutput>(&output)) {
    // Only here may the thread wait; while the stack still has datagrams or events to hand out,
    // the loop goes round without a pause.
    auto alive = receive_and_tick(state, receive_wait(timeout->at, input.clock->steady_now()));
    if (!alive) return Status(alive.error());
    if (*alive) return std::nullopt;
    // A session that failed says why; one that simply ended has lost its peer.
    if (auto* error = std::get_if<Error>(&(output = input.session->poll()))) return Status(fail("WebRTC: " + error->text));
    return Status(fail(kConnectionLost));
  }
  if (auto* out = std::get_if<webrtc::Transmit>(&output)) {
    transmit(input, *out);
    return std::nullopt;
  }
  return handle_event(state, std::get<webrtc::MediaEvent>(output));
}

// Without a flag the loop ends only by a failure.
bool stop_requested(const RtcLoopInput& input) {
  return input.stop_flag && input.stop_flag->load(std::memory_order_relaxed);
}

}  // namespace

// Closes its own descriptor before taking the other one and leaves -1 behind, so each is closed
// once. Without the self check, assigning to itself would close the descriptor and keep its
// number.
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// Takes decimal digits with an optional leading plus: "+5" gives 5 and "0" gives 0, while no text,
// an empty one, "-1" or "5 " gives 3.
std::uint64_t audio_queue_depth_from(const std::optional<std::string>& text) {
  constexpr std::uint64_t kDefault = 3;
  if (!text) return kDefault;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefault;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefault;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: 18446744073709551615 still passes, one more
    // falls back to 3.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return kDefault;
    value = value * 10 + digit;
  }
  return value;
}

// Read once when the loop starts, so a later change of the variable does not reach a running
// session.
std::uint64_t audio_queue_depth() { return audio_queue_depth_from(env_text("TN_TON_STAU")); }

std::chrono::milliseconds receive_wait(Instant deadline, Instant now) {
  if (deadline <= now) return 1ms;
  // Rounded up so that the loop does not wake just before the deadline: 2.3 ms become 3. The 10 ms
  // cap bounds how long audio frames, SDP messages and a stop request lie unattended; 40 ms become
  // 10.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  return std::clamp(wait, 1ms, 10ms);
}

Status rtc_session_loop(RtcLoopInput& input) {
  if (!input.session || input.socket.fd() < 0 || !input.media_events) return fail("RTC-Sitzung unvollstaendig");
  const Instant start = input.clock->steady_now();
  auto send_state = open_send_state(start, audio_queue_depth());
  if (!send_state) return send_state.error();
  LoopState state(input, std::move(*send_state));
  state.send.audio_mid = input.audio_mid;
  state.send.camera.mid = input.camera_mid;
  state.send.camera.units = input.camera_units;
  state.send.screen.mid = input.screen_mid;
  state.send.screen.units = input.screen_units;
  if (stop_requested(input)) return {};
  for (;;) {
    if (auto applied = apply_sdp_messages(input); !applied) return applied;
    SendContext send{state.stack, input.stats, *input.media_events, input.keys, input.mic_muted,
                     input.clock->steady_now()};
    if (auto sent = send_step(state.send, input.audio_frames, send); !sent) return sent;
    // One output per pass, so that even in a burst of stack output the SDP messages, the sending
    // and the stop flag get their turn in between.
    if (auto end = handle_output(state)) return *end;
    if (stop_requested(input)) return {};
  }
}

}  // namespace wl
