#pragma once
// Session handshake between a viewer and a host after the relay paired them: X25519 key agreement, the
// session key, the four-digit confirmation code, and the viewer's password proof or access request.
// The password never travels.
//
// The frames are binary relay messages whose byte 0 is the tag (handshake_tag). The two small state objects
// below hold each side's part of one pairing and check every frame the peer sends; the session code drives
// them and does the sending, the dialogs and the status lines:
//
//   Host, per pairing:   HostHandshake hs(candidates);  auto step = hs.on_frame(frame);
//                        std::visit(...) on SendHostHello / PasswordAccepted / PasswordRefused /
//                        AccessRequested / Failed / Ignored.
//   Viewer, per pairing: ViewerHandshake hs(password, name);  send(hs.begin_pairing());
//                        auto step = hs.on_frame(frame);  HostHelloAnswered / Accepted / SealedFrame / ...
//
// Secrets (X25519 secrets, shared bytes, password keys, session keys) live in SecretBytes and are wiped when
// they are no longer needed.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "crypto/primitives.h"

namespace wl {

namespace handshake_tag {
inline constexpr std::uint8_t viewer_hello = 1;
inline constexpr std::uint8_t host_hello = 2;
inline constexpr std::uint8_t password_proof = 3;
inline constexpr std::uint8_t accepted = 4;
inline constexpr std::uint8_t refused = 5;
inline constexpr std::uint8_t access_request = 6;
inline constexpr std::uint8_t sealed_frame = 0x10;  // not a handshake message: a sealed session frame
}  // namespace handshake_tag

inline constexpr std::size_t kHandshakeSaltSize = 16;
inline constexpr std::size_t kSessionKeySize = 32;
inline constexpr std::size_t kPasswordProofSize = 32;
inline constexpr std::size_t kViewerHelloSize = 1 + kX25519KeySize;                      // 33
inline constexpr std::size_t kHostHelloSize = 1 + kX25519KeySize + kHandshakeSaltSize;   // 49
inline constexpr std::size_t kPasswordProofFrameSize = 1 + kPasswordProofSize;           // 33
// The session password and then up to ten fixed access passwords.
inline constexpr std::size_t kMaxPasswordCandidates = 11;
inline constexpr std::size_t kMaxAccessRequestNameChars = 48;
inline constexpr std::string_view kUnknownDeviceName = "Unbekanntes Geraet";

using HandshakeSalt = std::array<std::uint8_t, kHandshakeSaltSize>;
using SessionKey = SecretBytes<kSessionKeySize>;
using PasswordKey = SecretBytes<32>;
using PasswordProof = std::array<std::uint8_t, kPasswordProofSize>;

struct KeyPair {
  X25519Secret secret;
  X25519Public public_key{};
};

// ---- key schedule ----

KeyPair generate_key_pair();
HandshakeSalt generate_salt();
// Fails when the peer's key is of small order (the shared bytes would be all zero).
Result<SessionKey> derive_session_key(const X25519Secret& own_secret, const X25519Public& peer_public,
                                      const HandshakeSalt& salt);
// Argon2id (m = 19456 KiB, t = 2, p = 1) over the password with the handshake salt; a failure of the
// computation itself is fatal.
PasswordKey derive_password_key(std::string_view password, const HandshakeSalt& salt);
PasswordProof password_proof(const PasswordKey& password_key, const X25519Public& viewer_public,
                             const X25519Public& host_public, const HandshakeSalt& salt);
std::string confirmation_code(const SessionKey& session_key);
// The code text of a number: the number modulo 10000 with four digits ("0042").
std::string confirmation_code_text(std::uint32_t number);

// ---- frames ----

Bytes viewer_hello_frame(const X25519Public& viewer_public);
Bytes host_hello_frame(const X25519Public& host_public, const HandshakeSalt& salt);
Bytes password_proof_frame(const PasswordProof& proof);
Bytes accepted_frame();
Bytes refused_frame();
Bytes access_request_frame(std::string_view device_name);

struct HostHello {
  X25519Public host_public{};
  HandshakeSalt salt{};
};

// Readers of peer frames: none when the tag is wrong or the frame is too short; extra bytes are ignored.
std::optional<X25519Public> read_viewer_hello(std::span<const std::uint8_t> frame);
std::optional<HostHello> read_host_hello(std::span<const std::uint8_t> frame);
// The proof only when the frame is exactly 33 bytes long.
std::optional<PasswordProof> read_password_proof(std::span<const std::uint8_t> frame);
// The cleaned device name of an access request (tag 6); "Unbekanntes Geraet" when nothing usable is left.
std::optional<std::string> read_access_request_name(std::span<const std::uint8_t> frame);
// Cleaning of a name a viewer sent: UTF-8 with replacement, control and bidirectional control
// characters dropped, at most 48 characters kept, trimmed; empty gives "Unbekanntes Geraet".
std::string clean_access_request_name(std::span<const std::uint8_t> name_bytes);

// ---- host side ----

namespace host_step {
struct Ignored {};
// A failure that ends the session attempt without an answer to the viewer ("hello zu kurz").
struct Failed {
  std::string reason;
};
// Queue `frame` (the host hello).
struct SendHostHello {
  Bytes frame;
};
// A candidate password matched: start the session with this key (the session start answers tag 4).
struct PasswordAccepted {
  SessionKey session_key;
  std::string code;
};
// No candidate matched: queue `frame` (tag 5), then end with `reason` ("falsches Passwort").
struct PasswordRefused {
  Bytes frame;
  std::string reason;
};
// Ask the local user; on allow start the session with the key, on refusal queue refused_frame().
struct AccessRequested {
  SessionKey session_key;
  std::string code;
  std::string device_name;
};
}  // namespace host_step

using HostHandshakeStep = std::variant<host_step::Ignored, host_step::Failed, host_step::SendHostHello,
                                       host_step::PasswordAccepted, host_step::PasswordRefused,
                                       host_step::AccessRequested>;

// The host's handshake of one pairing. A new pairing takes a new object.
class HostHandshake {
 public:
  enum class Phase { waiting_for_hello, hello_answered, finished };
  // Called once per proof: the session password first, then the fixed access passwords in stored order.
  using PasswordCandidates = std::function<std::vector<std::string>()>;

  explicit HostHandshake(PasswordCandidates candidates);
  HostHandshake(const HostHandshake&) = delete;
  HostHandshake& operator=(const HostHandshake&) = delete;

  // Waiting for hello: only tag 1 counts. Hello answered: tags 3 and 6. Finished: everything is ignored.
  HostHandshakeStep on_frame(std::span<const std::uint8_t> frame);
  Phase phase() const { return phase_; }

 private:
  HostHandshakeStep on_viewer_hello(std::span<const std::uint8_t> frame);
  HostHandshakeStep on_password_proof(std::span<const std::uint8_t> frame);
  HostHandshakeStep on_access_request(std::span<const std::uint8_t> frame);
  bool proof_matches_a_candidate(std::span<const std::uint8_t> frame) const;
  void finish();

  PasswordCandidates candidates_;
  Phase phase_ = Phase::waiting_for_hello;
  HandshakeSalt salt_{};
  X25519Secret own_secret_;
  X25519Public own_public_{};
  X25519Public viewer_public_{};
};

// ---- viewer side ----

namespace viewer_step {
struct Ignored {};
// Ends the viewer's session with `reason`.
struct Failed {
  std::string reason;
};
// The host hello of this pairing: build the cipher from the key, show the code, queue `reply` (the proof,
// or the access request when `asked_for_access`).
struct HostHelloAnswered {
  SessionKey session_key;
  std::string code;
  Bytes reply;
  bool asked_for_access = false;
};
// Tag 4 after the host hello: the handshake is complete.
struct Accepted {};
// A sealed frame after the host hello: open it with the session cipher.
struct SealedFrame {};
}  // namespace viewer_step

using ViewerHandshakeStep = std::variant<viewer_step::Ignored, viewer_step::Failed, viewer_step::HostHelloAnswered,
                                         viewer_step::Accepted, viewer_step::SealedFrame>;

// The viewer's handshake. Each "paired" starts a new pairing with begin_pairing(); within a pairing only the
// first host hello is taken, so nobody between the two can swap the session key later.
class ViewerHandshake {
 public:
  // Without a password the viewer asks for access under `device_name`.
  ViewerHandshake(std::optional<std::string> password, std::string device_name);
  ~ViewerHandshake();
  ViewerHandshake(const ViewerHandshake&) = delete;
  ViewerHandshake& operator=(const ViewerHandshake&) = delete;

  // A fresh key pair for the new pairing; returns the viewer hello to queue.
  Bytes begin_pairing();
  ViewerHandshakeStep on_frame(std::span<const std::uint8_t> frame);
  bool has_host_hello() const { return host_hello_taken_; }
  bool uses_password() const { return password_.has_value(); }

 private:
  ViewerHandshakeStep on_host_hello(std::span<const std::uint8_t> frame);

  std::optional<std::string> password_;
  std::string device_name_;
  std::optional<KeyPair> key_pair_;
  bool host_hello_taken_ = false;
};

}  // namespace wl
