/*
 * Sets up one meeting's media and hands it to a detached thread. The start function binds a UDP
 * socket, builds an offer with one audio and two video media, then fills a handle for the caller
 * and an input for the thread. Both hold shared pointers to the same queues, flags and statistics,
 * so neither depends on the other living longer. A setup failure is returned directly, while a
 * failure inside the running loop arrives as the text of the closing `Ende` event. Nobody joins
 * the thread; releasing the handle only asks it to stop.
 */
#include "meetrtc/rtc_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "base/build_settings.h"
#include "base/detached_threads.h"
#include "base/env.h"
#include "base/text.h"

namespace wl {

namespace {

using boost::asio::ip::address_v4;

Error system_error(int error) { return fail(std::strerror(error)); }

// The stack's cryptography (OpenSSL) is set up once per process, even when two sessions start at once.
void install_stack_crypto() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_ssl(0, nullptr); });
}

// Binds to port 0 on every interface, so the system picks a free port, and getsockname then reads
// back which one. The caller needs that number for the host candidate.
Result<std::pair<UdpSocket, std::uint16_t>> bind_session_socket() {
  UdpSocket socket(::socket(AF_INET, SOCK_DGRAM, 0));
  if (socket.fd() < 0) return system_error(errno);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // On this and the later error returns errno is read before the destructor of `socket` runs, so
  // closing the descriptor cannot replace the reported error.
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return system_error(errno);
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return system_error(errno);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &size) != 0) return system_error(errno);
  return std::pair{std::move(socket), ntohs(local.sin_port)};
}

// Splits at the last colon and accepts only a numeric IPv4 address with a port from 1 to 65535.
std::optional<sockaddr_in> parse_ipv4_host_port(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  sockaddr_in out{};
  out.sin_family = AF_INET;
  if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) != 1) return std::nullopt;
  const std::string port = text.substr(colon + 1);
  // At most five digits reach std::stoul, so it can neither throw nor overflow; "99999" passes
  // here and is refused by the range check below.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned long value = std::stoul(port);
  if (value == 0 || value > 65535) return std::nullopt;
  out.sin_port = htons(static_cast<std::uint16_t>(value));
  return out;
}

// Connecting a datagram socket sends nothing; its local address is then the one the route would use.
std::optional<address_v4> probe_route_address() {
  // The probe target can be overridden through the environment; a text that does not parse means
  // no address, with no second attempt at the built-in one.
  const std::string target = trimmed(env_text("TN_LOKAL_PROBE").value_or(build::local_address_probe));
  const auto remote = parse_ipv4_host_port(target);
  if (!remote) return std::nullopt;
  UdpSocket probe(::socket(AF_INET, SOCK_DGRAM, 0));
  if (probe.fd() < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(probe.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  if (::connect(probe.fd(), reinterpret_cast<const sockaddr*>(&*remote), sizeof *remote) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&local), &size) != 0) return std::nullopt;
  // The socket API delivers network byte order, while address_v4 takes its integer in host order.
  const address_v4 address(ntohl(local.sin_addr.s_addr));
  if (address.is_loopback() || address.is_unspecified()) return std::nullopt;
  return address;
}

webrtc::SessionConfig session_config() {
  webrtc::SessionConfig config;
  config.start_estimate = 2'000'000;
  return config;
}

}  // namespace

// A variable that is set but does not parse gives no address at all; the route probe runs only
// when the variable is absent.
std::optional<address_v4> local_candidate_address() {
  if (auto text = env_text("TN_MEET_KANDIDAT")) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address_v4(trimmed(*text), error);
    if (error) return std::nullopt;
    return address;
  }
  return probe_route_address();
}

RtcSession& RtcSession::operator=(RtcSession&& other) noexcept {
  // Without this check, assigning a handle to itself would raise its own stop flag.
  if (this != &other) {
    // The previous loop has to be told to stop while this handle still holds its flag; after the
    // moves below the flag belongs to the other session.
    release();
    audio_frames = std::move(other.audio_frames);
    camera_units = std::move(other.camera_units);
    screen_units = std::move(other.screen_units);
    media_events = std::move(other.media_events);
    sdp_messages = std::move(other.sdp_messages);
    answers = std::move(other.answers);
    offer = std::move(other.offer);
    audio_mid = std::move(other.audio_mid);
    camera_mid = std::move(other.camera_mid);
    screen_mid = std::move(other.screen_mid);
    stats = std::move(other.stats);
    mic_muted = std::move(other.mic_muted);
    stop_flag = std::move(other.stop_flag);
    track_map = std::move(other.track_map);
  }
  return *this;
}

RtcSession::~RtcSession() { release(); }

// The null checks cover default-constructed and moved-from handles, whose pointers are empty. It
// returns without waiting, so the thread may still run for a while on its own references.
void RtcSession::release() {
  if (stop_flag) stop_flag->store(true);
  if (media_events) media_events->close_receiver();
}

// The order matters: cryptography is set up before the stack is created, and the socket is bound
// before the candidate is added, because the candidate carries the bound port. `options.clock`
// must not be null and must outlive the detached thread, which keeps the bare pointer.
Result<RtcSession> start_rtc_session(std::optional<MediaKeys> keys, RtcSessionOptions options) {
  install_stack_crypto();
  auto bound = bind_session_socket();
  if (!bound) return bound.error();
  auto [socket, port] = std::move(*bound);
  const Clock& clock = *options.clock;
  auto stack = webrtc::MediaStack::create(session_config(), clock.steady_now());
  if (!stack) return with_label("WebRTC", stack.error());
  webrtc::Session& session = (*stack)->session();
  session.set_desired_rate(2'500'000);
  // Finding no address is not an error; the offer is then built without this host candidate.
  if (auto address = local_candidate_address()) {
    (void)session.add_local_candidate(webrtc::Endpoint(*address, port));
  }
  // Each add_media call returns the mid of the new medium. The handle and the loop receive the
  // same three mids, so both mean the same medium by them.
  webrtc::SdpChange change = session.begin_change();
  const std::string audio_mid = change.add_media(webrtc::MediaKind::audio);
  const std::string camera_mid = change.add_media(webrtc::MediaKind::video);
  const std::string screen_mid = change.add_media(webrtc::MediaKind::video);
  // Applying yields two halves: the offer, rendered to text for the handle, and the pending offer,
  // which goes to the loop along with the session.
  auto applied = session.apply(std::move(change));
  if (!applied) return fail("Angebot laesst sich nicht bauen");

  RtcSession handle;
  handle.audio_frames = std::make_shared<DrainQueue<std::vector<std::int16_t>>>();
  handle.camera_units = std::make_shared<DrainQueue<Bytes>>();
  handle.screen_units = std::make_shared<DrainQueue<Bytes>>();
  handle.media_events = std::make_shared<MediaEventQueue>();
  handle.sdp_messages = std::make_shared<DrainQueue<SdpMessage>>();
  handle.answers = std::make_shared<AnswerQueue>();
  handle.offer = webrtc::render_sdp(applied->first);
  handle.audio_mid = audio_mid;
  handle.camera_mid = camera_mid;
  handle.screen_mid = screen_mid;
  handle.stats = std::make_shared<Guarded<MediaStats>>();
  handle.mic_muted = std::make_shared<std::atomic<bool>>(false);
  handle.stop_flag = std::make_shared<std::atomic<bool>>(false);
  handle.track_map = new_track_map();
  handle.key_frames = std::make_shared<KeyFrameWishes>();

  RtcLoopInput input;
  input.session = std::move(*stack);
  input.pending_offer = applied->second;
  input.socket = std::move(socket);
  input.audio_mid = audio_mid;
  input.camera_mid = camera_mid;
  input.screen_mid = screen_mid;
  input.audio_frames = handle.audio_frames;
  input.camera_units = handle.camera_units;
  input.screen_units = handle.screen_units;
  input.sdp_messages = handle.sdp_messages;
  input.media_events = handle.media_events;
  input.answers = handle.answers;
  input.stats = handle.stats;
  input.mic_muted = handle.mic_muted;
  input.stop_flag = handle.stop_flag;
  input.track_map = handle.track_map;
  input.key_frames = handle.key_frames;
  input.keys = std::move(keys);
  input.clock = options.clock;
  try {
    std::thread thread(
        [ticket = DetachedThreadTicket(), input = std::move(input)]() mutable {
          // Moving the ticket into a local of the thread body keeps it held until the body's last
          // statement is done, after the loop's clean-up and OpenSSL's.
          DetachedThreadTicket held = std::move(ticket);
          run_rtc_thread(std::move(input));
          // Frees OpenSSL's state for this thread. It comes after run_rtc_thread, which has
          // already destroyed the session that used the library.
          OPENSSL_thread_stop();
        });
    ::pthread_setname_np(thread.native_handle(), "meetrtc");
    thread.detach();
  } catch (const std::system_error& error) {
    // If the thread cannot be created, the closure is destroyed along with the session and socket
    // inside it, and the caller gets an error instead of a handle without a loop.
    return fail(std::string("Ton-Faden: ") + error.what());
  }
  return handle;
}

// Takes the input by value, so the session and socket belong to this thread alone. Shutdown runs
// in a fixed order: close the incoming queues, destroy the session, give up the socket, then
// announce the end.
void run_rtc_thread(RtcLoopInput input) {
  Status result = rtc_session_loop(input);
  const MediaEvents events = input.media_events;
  // The text is empty after an orderly stop and holds the error otherwise, which is how the
  // receiver tells the two apart.
  const std::string text = result ? std::string() : result.error_text();
  // The window's further sends go nowhere once the loop has gone.
  for (const auto& queue : {input.camera_units, input.screen_units}) {
    if (queue) queue->close();
  }
  if (input.audio_frames) input.audio_frames->close();
  if (input.sdp_messages) input.sdp_messages->close();
  input.session.reset();
  input.socket = UdpSocket();
  // Sent last, so whoever receives it finds the queues closed and the session and socket already
  // gone.
  if (events) events->send(media_event::Ende{text});
}

}  // namespace wl
