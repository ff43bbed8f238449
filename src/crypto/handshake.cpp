/*
 * Runs both ends of a pairing, from the first hello to a shared session key and a four-digit code.
 * The viewer sends its public key, the host answers with its own and a fresh salt, and both derive
 * the same key from these. The viewer's reply is a password proof, which the host recomputes from
 * its candidates, or a request for access. The two classes hold the state between frames and hand
 * back steps instead of sending. On both sides the session key has to be derived before the own
 * secret is wiped.
 */
#include "crypto/handshake.h"

#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "wire/wire_message.h"

namespace wl {

namespace {

// Fixed labels of the protocol; both sides must use the same bytes.
constexpr std::string_view kSessionLabel = "wendloop/session/v1.0";
constexpr std::string_view kProofLabel = "wl-auth";
constexpr std::string_view kCodeLabel = "wendloop/code/v1.0";
// The lengths are pinned because the labels go into the derivations byte for byte: one changed
// character count and the two sides would no longer agree.
static_assert(kSessionLabel.size() == 21);
static_assert(kProofLabel.size() == 7);
static_assert(kCodeLabel.size() == 18);

// Both sides must use the same values, or a correct password gives a proof that does not match.
constexpr Argon2Params kPasswordKeyParams{19456, 2, 1};

constexpr const char* kBadHostAnswer = "ungueltige Antwort vom Host";

void append(Bytes& out, std::span<const std::uint8_t> part) { out.insert(out.end(), part.begin(), part.end()); }

// Braces give one byte with the value `tag`; parentheses would give `tag` zero bytes.
Bytes tag_only(std::uint8_t tag) { return Bytes{tag}; }

// The C0 controls, DEL and the C1 controls.
bool is_dropped_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Embeddings, overrides, isolates and marks could make the name in the access dialog read otherwise.
bool is_bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

// Decodes one code point of valid UTF-8 at `at` and advances past it.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte alone decides the length and nothing checks the end of the text, so the input
  // must be valid UTF-8. Example: 0xC3 0xBC has length 2; 0xC3 & 0x1F is 3, and (3 << 6) | 0x3C
  // gives 0xFC.
  const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += static_cast<std::size_t>(length);
  return c;
}

}  // namespace

// ---- key schedule ----

KeyPair generate_key_pair() {
  KeyPair pair;
  random_fill(pair.secret.span());
  // X25519 clamping: the low three bits are cleared, which makes the scalar a multiple of 8, and
  // in the last byte the top bit is cleared and the one below it set.
  pair.secret[0] &= 248;
  pair.secret[31] &= 127;
  pair.secret[31] |= 64;
  pair.public_key = x25519_public_key(pair.secret);
  return pair;
}

HandshakeSalt generate_salt() {
  HandshakeSalt salt{};
  random_fill(salt);
  return salt;
}

// Either side gets the same key: X25519 gives the same shared bytes from own secret and peer key
// in both directions, and the salt and label are equal. HKDF then turns the shared bytes into the
// key.
Result<SessionKey> derive_session_key(const X25519Secret& own_secret, const X25519Public& peer_public,
                                      const HandshakeSalt& salt) {
  auto shared = x25519_shared(own_secret, peer_public);
  if (!shared) return shared.error();
  auto okm = hkdf_sha256(salt, shared->span(), as_bytes_view(kSessionLabel), kSessionKeySize);
  // Wiped before the HKDF result is checked, so the failing path leaves no shared bytes behind
  // either.
  shared->wipe();
  if (!okm) return okm.error();
  SessionKey key(std::span<const std::uint8_t, kSessionKeySize>(okm->data(), kSessionKeySize));
  // The key now lives in `key`; without this, a second copy would stay in the freed buffer.
  wipe_memory(okm->data(), okm->size());
  return key;
}

PasswordKey derive_password_key(std::string_view password, const HandshakeSalt& salt) {
  auto raw = argon2id(as_bytes_view(password), salt, {}, {}, kPasswordKeyParams, PasswordKey::size());
  // There is no error return, and going on with an unset key would make proofs meaningless, so the
  // process ends here.
  if (!raw) {
    std::fprintf(stderr, "argon2id: password key derivation failed\n");
    std::abort();
  }
  PasswordKey key(std::span<const std::uint8_t, 32>(raw->data(), 32));
  wipe_memory(raw->data(), raw->size());
  return key;
}

// Covers both public keys and the salt, so a proof made in one pairing does not fit another. The
// order is fixed as viewer first, then host, on both sides. The message is 7 + 32 + 32 + 16 = 87
// bytes.
PasswordProof password_proof(const PasswordKey& password_key, const X25519Public& viewer_public,
                             const X25519Public& host_public, const HandshakeSalt& salt) {
  Bytes message;
  message.reserve(kProofLabel.size() + 2 * kX25519KeySize + kHandshakeSaltSize);
  append(message, as_bytes_view(kProofLabel));
  append(message, viewer_public);
  append(message, host_public);
  append(message, salt);
  return hmac_sha256(password_key.span(), message);
}

std::string confirmation_code_text(std::uint32_t number) {
  char text[8];
  std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(number % 10000));
  return text;
}

// Hashes label and key, so the code shown to people is not a piece of the key itself. Equal keys
// give equal codes, while differing keys mostly show as differing ones. The first four digest
// bytes are read big-endian: 00 01 11 9A is 70042, which becomes "0042".
std::string confirmation_code(const SessionKey& session_key) {
  Bytes message;
  append(message, as_bytes_view(kCodeLabel));
  append(message, session_key.span());
  const Sha256Digest digest = sha256(message);
  wipe_memory(message.data(), message.size());
  const std::uint32_t number = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                               (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return confirmation_code_text(number);
}

// ---- frames ----

Bytes viewer_hello_frame(const X25519Public& viewer_public) {
  Bytes frame{handshake_tag::viewer_hello};
  append(frame, viewer_public);
  return frame;
}

Bytes host_hello_frame(const X25519Public& host_public, const HandshakeSalt& salt) {
  Bytes frame{handshake_tag::host_hello};
  append(frame, host_public);
  append(frame, salt);
  return frame;
}

Bytes password_proof_frame(const PasswordProof& proof) {
  Bytes frame{handshake_tag::password_proof};
  append(frame, proof);
  return frame;
}

Bytes accepted_frame() { return tag_only(handshake_tag::accepted); }
Bytes refused_frame() { return tag_only(handshake_tag::refused); }

Bytes access_request_frame(std::string_view device_name) {
  Bytes frame{handshake_tag::access_request};
  append(frame, as_bytes_view(device_name));
  return frame;
}

std::optional<X25519Public> read_viewer_hello(std::span<const std::uint8_t> frame) {
  if (frame.size() < kViewerHelloSize || frame[0] != handshake_tag::viewer_hello) return std::nullopt;
  X25519Public key{};
  std::copy_n(frame.begin() + 1, key.size(), key.begin());
  return key;
}

std::optional<HostHello> read_host_hello(std::span<const std::uint8_t> frame) {
  if (frame.size() < kHostHelloSize || frame[0] != handshake_tag::host_hello) return std::nullopt;
  HostHello hello;
  std::copy_n(frame.begin() + 1, hello.host_public.size(), hello.host_public.begin());
  // The salt follows the key directly, at bytes 33 to 48; the size check above covers both copies.
  std::copy_n(frame.begin() + 1 + kX25519KeySize, hello.salt.size(), hello.salt.begin());
  return hello;
}

std::optional<PasswordProof> read_password_proof(std::span<const std::uint8_t> frame) {
  if (frame.size() != kPasswordProofFrameSize || frame[0] != handshake_tag::password_proof) return std::nullopt;
  PasswordProof proof{};
  std::copy_n(frame.begin() + 1, proof.size(), proof.begin());
  return proof;
}

std::string clean_access_request_name(std::span<const std::uint8_t> name_bytes) {
  const std::string text = utf8_with_replacement(name_bytes);
  std::string kept;
  std::size_t chars = 0;
  // The limit counts code points that are kept, not bytes, and dropped ones do not use it up.
  // Whole code points are copied, so the cut never splits a character. Example: "A", U+202E, "B"
  // becomes "AB" with `chars` at 2.
  for (std::size_t at = 0; at < text.size() && chars < kMaxAccessRequestNameChars;) {
    const std::size_t start = at;
    const char32_t c = next_code_point(text, at);
    if (is_dropped_control(c) || is_bidi_control(c)) continue;
    kept.append(text, start, at - start);
    ++chars;
  }
  // Trimmed after the cut, so a name with leading blanks can end up shorter than 48 characters.
  std::string name = trimmed(kept);
  if (name.empty()) return std::string(kUnknownDeviceName);
  return name;
}

std::optional<std::string> read_access_request_name(std::span<const std::uint8_t> frame) {
  if (frame.empty() || frame[0] != handshake_tag::access_request) return std::nullopt;
  return clean_access_request_name(frame.subspan(1));
}

// ---- host side ----

HostHandshake::HostHandshake(PasswordCandidates candidates) : candidates_(std::move(candidates)) {}

// An ignored frame leaves the phase as it is, so a stray one does not end the pairing. A second
// hello after the answer is ignored too, which keeps the keys and salt the viewer already works
// with.
HostHandshakeStep HostHandshake::on_frame(std::span<const std::uint8_t> frame) {
  if (frame.empty()) return host_step::Ignored{};
  switch (phase_) {
    case Phase::waiting_for_hello:
      if (frame[0] == handshake_tag::viewer_hello) return on_viewer_hello(frame);
      return host_step::Ignored{};
    case Phase::hello_answered:
      if (frame[0] == handshake_tag::password_proof) return on_password_proof(frame);
      if (frame[0] == handshake_tag::access_request) return on_access_request(frame);
      return host_step::Ignored{};
    case Phase::finished:
      break;
  }
  return host_step::Ignored{};
}

HostHandshakeStep HostHandshake::on_viewer_hello(std::span<const std::uint8_t> frame) {
  const auto viewer_public = read_viewer_hello(frame);
  if (!viewer_public) {
    // A short hello uses up this object: later frames are ignored, and a new attempt needs a new
    // pairing.
    finish();
    return host_step::Failed{"hello zu kurz"};
  }
  KeyPair pair = generate_key_pair();
  // Salt and keys are kept in members because the viewer's reply comes in a later frame, and both
  // the expected proof and the session key are computed from them.
  salt_ = generate_salt();
  own_secret_ = pair.secret;
  own_public_ = pair.public_key;
  viewer_public_ = *viewer_public;
  phase_ = Phase::hello_answered;
  return host_step::SendHostHello{host_hello_frame(own_public_, salt_)};
}

bool HostHandshake::proof_matches_a_candidate(std::span<const std::uint8_t> frame) const {
  // A frame of any other length matches no candidate; it costs no Argon2id computation either.
  const auto proof = read_password_proof(frame);
  if (!proof || !candidates_) return false;
  std::vector<std::string> candidates = candidates_();
  bool matched = false;
  // Stops at the first match. Empty entries count towards the limit of 11 as well, since `i` moves
  // past them.
  for (std::size_t i = 0; i < candidates.size() && i < kMaxPasswordCandidates && !matched; ++i) {
    // Without this skip, a proof made from an empty password would match an unset entry.
    if (candidates[i].empty()) continue;
    const PasswordKey key = derive_password_key(candidates[i], salt_);
    const PasswordProof expected = password_proof(key, viewer_public_, own_public_, salt_);
    matched = equal_constant_time(expected, *proof);
  }
  // Wipes the whole list, including entries the loop did not reach.
  for (std::string& candidate : candidates) wipe_memory(candidate.data(), candidate.size());
  return matched;
}

// One proof per pairing: a wrong one finishes the handshake, so another guess needs a new pairing
// with new keys and a new salt.
HostHandshakeStep HostHandshake::on_password_proof(std::span<const std::uint8_t> frame) {
  if (!proof_matches_a_candidate(frame)) {
    finish();
    return host_step::PasswordRefused{refused_frame(), "falsches Passwort"};
  }
  auto key = derive_session_key(own_secret_, viewer_public_, salt_);
  // Has to follow the derivation, because it wipes the secret the derivation reads.
  finish();
  if (!key) return host_step::Failed{key.error_text()};
  std::string code = confirmation_code(*key);
  return host_step::PasswordAccepted{std::move(*key), std::move(code)};
}

// Key and code are ready before the user has decided, so the code can be shown with the question.
// This step proves no password; the caller must not use the key until access is allowed.
HostHandshakeStep HostHandshake::on_access_request(std::span<const std::uint8_t> frame) {
  std::string name = clean_access_request_name(frame.subspan(1));
  auto key = derive_session_key(own_secret_, viewer_public_, salt_);
  finish();
  if (!key) return host_step::Failed{key.error_text()};
  std::string code = confirmation_code(*key);
  return host_step::AccessRequested{std::move(*key), std::move(code), std::move(name)};
}

// Final for this object: no path leads back out of `finished`.
void HostHandshake::finish() {
  own_secret_.wipe();
  phase_ = Phase::finished;
}

// ---- viewer side ----

ViewerHandshake::ViewerHandshake(std::optional<std::string> password, std::string device_name)
    : password_(std::move(password)), device_name_(std::move(device_name)) {}

ViewerHandshake::~ViewerHandshake() {
  if (password_) wipe_memory(password_->data(), password_->size());
}

// Replaces the key pair and clears the flag, so the next host hello is taken again. Password and
// device name stay for further pairings.
Bytes ViewerHandshake::begin_pairing() {
  key_pair_ = generate_key_pair();
  host_hello_taken_ = false;
  return viewer_hello_frame(key_pair_->public_key);
}

ViewerHandshakeStep ViewerHandshake::on_frame(std::span<const std::uint8_t> frame) {
  if (frame.empty()) return viewer_step::Ignored{};
  switch (frame[0]) {
    case handshake_tag::host_hello:
      return on_host_hello(frame);
    case handshake_tag::accepted:
      // Before the host hello there is no session key, so an acceptance has nothing to stand on.
      if (!host_hello_taken_) return viewer_step::Failed{"Handshake nicht abgeschlossen"};
      return viewer_step::Accepted{};
    case handshake_tag::refused:
      // Tag 5 carries no reason; the text follows from what the viewer would have sent, a proof or
      // a request.
      return viewer_step::Failed{password_ ? "Passwort falsch" : "Anfrage abgelehnt oder nicht beantwortet"};
    case handshake_tag::sealed_frame:
      if (!host_hello_taken_) return viewer_step::Ignored{};
      return viewer_step::SealedFrame{};
    default:
      return viewer_step::Ignored{};
  }
}

ViewerHandshakeStep ViewerHandshake::on_host_hello(std::span<const std::uint8_t> frame) {
  // One host hello per pairing: a later one could only come from someone swapping the session key.
  if (host_hello_taken_ || !key_pair_) return viewer_step::Ignored{};
  const auto hello = read_host_hello(frame);
  if (!hello) return viewer_step::Failed{kBadHostAnswer};
  auto key = derive_session_key(key_pair_->secret, hello->host_public, hello->salt);
  if (!key) return viewer_step::Failed{kBadHostAnswer};
  // Set after the derivation succeeded, so a malformed hello or a rejected key does not open the
  // way for tag 4 or sealed frames.
  host_hello_taken_ = true;
  viewer_step::HostHelloAnswered answer{std::move(*key), {}, {}, !password_.has_value()};
  // Read from `answer`, because `key` has been moved from.
  answer.code = confirmation_code(answer.session_key);
  if (password_) {
    const PasswordKey password_key = derive_password_key(*password_, hello->salt);
    answer.reply =
        password_proof_frame(password_proof(password_key, key_pair_->public_key, hello->host_public, hello->salt));
  } else {
    answer.reply = access_request_frame(device_name_);
  }
  // The secret is no longer needed once the session key is derived.
  key_pair_->secret.wipe();
  return answer;
}

}  // namespace wl
