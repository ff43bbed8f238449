/*
 * Carries one viewer at a time from announcement to running session and takes the session down
 * again. The record made in viewer_announced moves through its phases: handshake frames go to the
 * HostHandshake, whose result starts a session, refuses it or places a request for the local user,
 * which tick then polls. Once running, sealed frames are opened and dispatched to the session's
 * cells, its input queue or a direct reply. Each way out passes through end_record, which leaves
 * session_ null, so code that follows a possible end must not touch the record.
 */
#include "hostside/session_handling.h"

#include "hostside/display_mode_calls.h"

#include <variant>

#include "base/env.h"
#include "datafiles/folders.h"
#include "hostside/send_pump.h"
#include "pages/fixed_passwords.h"
#include "platform/system/desktop.h"
#include "shared/runtime.h"
#include "wire/wire_message.h"

namespace wl {

namespace {

constexpr const char* kAnnouncedStatus = "Eingehende Verbindung - Authentifizierung...";
constexpr const char* kRequestStatus = "Verbindungsanfrage - bitte bestaetigen";
constexpr const char* kNoSessionStatus = "Keine aktive Sitzung";
constexpr const char* kRequestBalloon = "Jemand moechte sich mit diesem Computer verbinden.";
constexpr const char* kDecryptFailed = "Entschluesselung fehlgeschlagen";
// Values of request_answer; 0, stored before and after a request, means no answer yet.
constexpr std::uint8_t kAllow = 1;
constexpr std::uint8_t kRefuse = 2;

// The session password first, then the fixed access passwords in their stored order.
std::vector<std::string> password_candidates(const SharedHost& shared) {
  std::vector<std::string> candidates{shared->session_password.get()};
  for (FixedPassword& entry : load_fixed_passwords()) candidates.push_back(std::move(entry.pw));
  return candidates;
}

std::string session_mode_status(std::uint8_t mode) {
  // Any value other than game reads as remote maintenance, so a mode byte of 7 also gives
  // "Fernwartung".
  return mode == static_cast<std::uint8_t>(SessionMode::game) ? "Verbunden - Spielmodus (relative Maus)"
                                                              : "Verbunden - Fernwartung";
}

}  // namespace

// Only a reference to the clock is kept, so the clock must outlive this object.
HostSessionHandling::HostSessionHandling(SharedHost shared, boost::asio::any_io_executor executor, const Clock& clock)
    : shared_(std::move(shared)), executor_(std::move(executor)), clock_(clock) {}

// Joins the threads of a session that still runs; after link_ended or peer_gone there is no record
// left and this does nothing.
HostSessionHandling::~HostSessionHandling() { end_record(); }

std::optional<HostSessionPhase> HostSessionHandling::phase() const {
  if (!session_) return std::nullopt;
  return session_->phase;
}

DirectPathPtr HostSessionHandling::direct_path() const { return session_ ? session_->direct_path : nullptr; }

void HostSessionHandling::viewer_announced(const RelayOutbox&) {
  // An earlier record goes first: its threads are joined before the new one exists, which keeps to
  // one session at a time.
  end_record();
  session_ = std::make_unique<HostSession>();
  // The handshake gets a callback rather than a list, so each call reads the passwords afresh.
  session_->handshake = std::make_unique<HostHandshake>([shared = shared_] { return password_candidates(shared); });
  shared_->session_status.set(kAnnouncedStatus);
}

void HostSessionHandling::peer_gone(const RelayOutbox&) {
  // Without a record the line keeps why the last attempt ended ("falsches Passwort", ...).
  if (!session_) return;
  end_record();
  shared_->session_status.set(kNoSessionStatus);
}

// Leaves the status line as it stands, unlike peer_gone.
void HostSessionHandling::link_ended() { end_record(); }

void HostSessionHandling::binary_message(const Bytes& message, const RelayOutbox& relay) {
  // The empty check also guards message[0] below.
  if (!session_ || message.empty()) return;
  switch (session_->phase) {
    case HostSessionPhase::waiting_for_hello:
    case HostSessionPhase::hello_answered:
      handshake_frame(message, relay);
      break;
    // The handshake is already released in this phase, so a frame has no reader and is dropped.
    case HostSessionPhase::waiting_for_answer:
      break;
    case HostSessionPhase::running:
      // Frames with another tag are ignored without ending the session.
      if (message[0] == handshake_tag::sealed_frame) sealed_frame(message, relay);
      break;
  }
}

void HostSessionHandling::handshake_frame(std::span<const std::uint8_t> frame, const RelayOutbox& relay) {
  HostHandshakeStep step = session_->handshake->on_frame(frame);
  if (auto* hello = std::get_if<host_step::SendHostHello>(&step)) {
    if (Status sent = relay.send_binary(std::move(hello->frame)); !sent) return end_session(sent.error_text());
    session_->phase = HostSessionPhase::hello_answered;
  } else if (auto* failed = std::get_if<host_step::Failed>(&step)) {
    end_session(failed->reason);
  } else if (auto* accepted = std::get_if<host_step::PasswordAccepted>(&step)) {
    start_session(accepted->session_key, relay);
  } else if (auto* refused = std::get_if<host_step::PasswordRefused>(&step)) {
    // The refusal goes out while the record still exists; if sending fails, the status shows the
    // send error instead of the refusal reason.
    Status sent = relay.send_binary(std::move(refused->frame));
    end_session(sent ? refused->reason : sent.error_text());
  } else if (auto* request = std::get_if<host_step::AccessRequested>(&step)) {
    place_access_request(std::move(request->session_key), std::move(request->code), std::move(request->device_name));
  }
}

void HostSessionHandling::place_access_request(SessionKey session_key, std::string code, std::string device_name) {
  const auto now = clock_.steady_now();
  // A leftover answer is wiped before the request becomes visible; the other way round, an answer
  // given at once could be erased.
  shared_->request_answer.store(0);
  shared_->pending_request.set(AccessRequest{std::move(device_name), std::move(code), now});
  shared_->session_status.set(kRequestStatus);
  platform::bring_window_to_front();
  platform::show_tray_balloon("Wendloop", kRequestBalloon);
  session_->session_key = std::move(session_key);
  session_->request_since = now;
  // Only the session key is needed from here on. The phase set next makes binary_message drop
  // further frames, so none reaches the null handshake.
  session_->handshake.reset();
  session_->phase = HostSessionPhase::waiting_for_answer;
}

void HostSessionHandling::tick(const RelayOutbox& relay) {
  if (session_ && session_->phase == HostSessionPhase::waiting_for_answer) decide_access_request(relay);
}

// Runs on each tick while a request waits and has no effect until there is a decision. An answer
// outranks the timeout, and TN_AUTOCONFIRM outranks even a refusal. The time comparison is strict:
// a request placed at second 100 still waits at second 160 and is refused on the first tick after
// that.
void HostSessionHandling::decide_access_request(const RelayOutbox& relay) {
  const std::uint8_t answer = shared_->request_answer.load();
  const bool allowed = env_is_set("TN_AUTOCONFIRM") || answer == kAllow;
  const bool refused = !allowed && answer == kRefuse;
  const bool timed_out = !allowed && !refused && clock_.steady_now() - session_->request_since > kAccessRequestTimeout;
  if (!allowed && !refused && !timed_out) return;
  // Cleared before acting, so the request is no longer on offer while the session starts and its
  // answer cannot count for the next one.
  shared_->request_answer.store(0);
  shared_->pending_request.set(std::nullopt);
  if (allowed) {
    // A copy, because start_host_session resets session_->session_key and a reference into it
    // would then dangle.
    const SessionKey key = *session_->session_key;
    return start_session(key, relay);
  }
  refuse(refused ? "Anfrage abgelehnt" : "Anfrage wurde nicht beantwortet", relay);
}

void HostSessionHandling::refuse(std::string reason, const RelayOutbox& relay) {
  Status sent = relay.send_binary(refused_frame());
  end_session(sent ? reason : sent.error_text());
}

void HostSessionHandling::start_session(const SessionKey& session_key, const RelayOutbox& relay) {
  // On success start_host_session has already set the phase and the status; on failure end_session
  // shows the error and drops the record.
  if (Status started = start_host_session(*session_, session_key, relay, shared_, executor_); !started)
    end_session(started.error_text());
}

void HostSessionHandling::sealed_frame(std::span<const std::uint8_t> frame, const RelayOutbox& relay) {
  Result<Bytes> plaintext = [&]() -> Result<Bytes> {
    if (!session_->cipher) return fail("kein Schluessel");
    // The send pump holds the same cipher, hence the lock. It is released when the lambda returns,
    // before dispatch, which may seal a Pong with this cipher.
    std::lock_guard guard(session_->cipher->mutex);
    return session_->cipher->cipher.open(frame);
  }();
  // A frame that does not open ends the session, whereas one that opens but does not decode is
  // dropped.
  if (!plaintext) return end_session(session_->cipher ? kDecryptFailed : plaintext.error_text());
  if (std::optional<WireMessage> message = decode_wire_message(*plaintext)) dispatch(std::move(*message), relay);
}

void HostSessionHandling::dispatch(WireMessage message, const RelayOutbox& relay) {
  HostSessionCells& cells = *session_->cells;
  if (auto* h264 = message.get_if<wire::H264Allowed>()) {
    // exchange returns the old value, so only a change asks for a key frame: false to true sets
    // the request, a repeated true does not. Once the video thread has cleared the flag, another
    // true counts as a change again.
    if (cells.h264_allowed.exchange(h264->allowed) != h264->allowed) cells.key_frame_request.store(true);
  } else if (message.is<wire::KeyFrameRequest>()) {
    cells.key_frame_request.store(true);
  } else if (auto* mode = message.get_if<wire::SetSessionMode>()) {
    cells.session_mode.store(mode->mode);
    shared_->session_status.set(session_mode_status(mode->mode));
  } else if (auto* choice = message.get_if<wire::ChooseMonitor>()) {
    cells.monitor_choice.store(choice->index);
  } else if (auto* display = message.get_if<wire::SetDisplayMode>()) {
    // Applies to the monitor chosen at this moment, so a ChooseMonitor for it must come first. A
    // rejected size is only logged and the session goes on.
    Status changed = set_display_mode(cells.monitor_choice.load(), display->width, display->height);
    const std::string size = std::to_string(display->width) + "x" + std::to_string(display->height);
    append_capture_log(changed ? "Aufloesung auf " + size + " gestellt"
                               : "Aufloesung " + size + " abgelehnt: " + changed.error_text());
  } else if (auto* audio = message.get_if<wire::AudioPacket>()) {
    if (session_->audio.running()) receive_audio_block(session_->audio, audio->sequence, audio->block);
  } else if (auto* candidates = message.get_if<wire::Candidates>()) {
    if (session_->direct_path) add_peer_candidates(*session_->direct_path, candidates->addresses);
  } else if (auto* ping = message.get_if<wire::Ping>()) {
    // Sealed straight onto the relay, past the outbox and its send pump. A failure ends the
    // session, after which the cells reference must not be used.
    const Bytes pong = encode_wire_message(WireMessage{wire::Pong{ping->millis}});
    if (Status sent = seal_onto_relay(*session_->cipher, pong, relay); !sent) end_session(sent.error_text());
  } else {
    // A control loop that has gone drops the message; the session goes on.
    (void)session_->input_queue.push(std::move(message));
  }
}

void HostSessionHandling::end_session(const std::string& reason) {
  shared_->session_status.set("Sitzung beendet: " + reason);
  end_record();
}

void HostSessionHandling::end_record() {
  if (!session_) return;
  shared_->host_session_running.store(false);
  // A request that nobody can answer any more must not be answered for a later viewer.
  if (session_->phase == HostSessionPhase::waiting_for_answer) {
    shared_->pending_request.set(std::nullopt);
    shared_->request_answer.store(0);
  }
  // The move empties session_ before the teardown begins, which makes a second call a no-op. The
  // call blocks until the session's threads are joined.
  end_host_session(std::move(session_));
}

std::unique_ptr<HostSessionEvents> make_host_session_handling(SharedHost shared) {
  return std::make_unique<HostSessionHandling>(std::move(shared), process_runtime().get_executor());
}

}  // namespace wl
