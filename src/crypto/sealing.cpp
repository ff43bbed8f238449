/*
 * Seals and opens session frames with AES-256-GCM. An AesGcmKey holds the expanded key, and
 * start_operation copies that state for each operation, so concurrent calls do not write to shared
 * cipher state. Both ciphers build frames with seal_frame and take them apart with
 * frame_header_fits, frame_counter and open_frame_body; they differ in how they count.
 * SessionCipher demands strictly rising counters and relies on its caller's lock, while UdpCipher
 * counts atomically and tracks reordered datagrams in a bitmap under its own mutex. In both,
 * receive state moves only after the tag has verified.
 */
#include "crypto/sealing.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <cstdio>
#include <cstdlib>

namespace wl {

namespace {

// Goes into the key derivation as HKDF info, so both ends need the same bytes: any change yields
// another key and datagrams no longer open.
constexpr std::string_view kDirectPathLabel = "wendloop/udp/v1.0";
static_assert(kDirectPathLabel.size() == 17);

// EVP takes int lengths; longer inputs go through in pieces.
constexpr std::size_t kUpdatePiece = std::size_t{1} << 30;
constexpr std::size_t kCounterOffset = 5;
// Enough to read marker, nonce and counter, not enough to open: frames of 14 to 28 bytes pass this
// bound and fail in aes_gcm_open, which wants a whole tag.
constexpr std::size_t kMinFrameSize = kSealedHeaderSize + 1;  // 14
constexpr unsigned kReplayWindowSize = 64;

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Fetched once per process; libcrypto chooses AES-NI or its constant-time code at that point.
const EVP_CIPHER* aes_256_gcm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) fatal("aes: AES-256-GCM not available");
  return cipher;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A working copy of the prepared key state, set to the nonce and direction, with the associated data
// (if any) already absorbed.
CtxPtr start_operation(const AesGcmKey& key, const AesGcmNonce& nonce, int encrypt,
                       std::span<const std::uint8_t> aad = {}) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  // The null cipher and key arguments keep the expanded key from the copy; only nonce and
  // direction are set. The key was prepared for encryption, so opening depends on `encrypt` being
  // 0 here.
  if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), key.prepared()) != 1 ||
      EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, nonce.data(), encrypt, nullptr) != 1)
    return nullptr;
  int absorbed = 0;
  // A null output pointer marks the input as associated data, which GCM must receive before any
  // text. It goes in with one call, so more than INT_MAX bytes is refused.
  if (!aad.empty() && (aad.size() > static_cast<std::size_t>(INT_MAX) ||
                       EVP_CipherUpdate(ctx.get(), nullptr, &absorbed, aad.data(), static_cast<int>(aad.size())) != 1))
    return nullptr;
  return ctx;
}

bool update_in_pieces(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out) {
  for (std::size_t done = 0; done < in.size();) {
    // 2.5 GiB goes through as 1 GiB, 1 GiB and 0.5 GiB. GCM puts out as many bytes as it takes in,
    // so one offset serves both buffers.
    const std::size_t piece = std::min(kUpdatePiece, in.size() - done);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out + done, &written, in.data() + done, static_cast<int>(piece)) != 1 ||
        static_cast<std::size_t>(written) != piece)
      return false;
    done += piece;
  }
  return true;
}

// Writes ciphertext and tag (plaintext.size() + 16 bytes) to `out`.
bool seal_into(const AesGcmKey& key, const AesGcmNonce& nonce, std::span<const std::uint8_t> plaintext,
               std::uint8_t* out, std::span<const std::uint8_t> aad = {}) {
  CtxPtr ctx = start_operation(key, nonce, 1, aad);
  int final_length = 0;
  // The order is fixed: the tag exists only after the final call, which adds no bytes of its own
  // in GCM.
  return ctx && update_in_pieces(ctx.get(), plaintext, out) &&
         EVP_CipherFinal_ex(ctx.get(), out + plaintext.size(), &final_length) == 1 && final_length == 0 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kAesGcmTagSize, out + plaintext.size()) == 1;
}

// Writes the plaintext (input minus the tag) to `out` only into the caller's buffer; false on a bad tag.
bool open_into(const AesGcmKey& key, const AesGcmNonce& nonce, std::span<const std::uint8_t> sealed,
               std::uint8_t* out, std::span<const std::uint8_t> aad = {}) {
  // The caller must have checked that the input holds at least a tag, or this subtraction wraps
  // around.
  const std::size_t length = sealed.size() - kAesGcmTagSize;
  std::uint8_t tag[kAesGcmTagSize];
  std::copy_n(sealed.begin() + static_cast<std::ptrdiff_t>(length), kAesGcmTagSize, tag);
  CtxPtr ctx = start_operation(key, nonce, 0, aad);
  int final_length = 0;
  // The final call compares the tag, so the expected one must be set before it. By then `out`
  // already holds unverified plaintext, which the caller has to discard on false.
  return ctx && update_in_pieces(ctx.get(), sealed.first(length), out) &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kAesGcmTagSize, tag) == 1 &&
         EVP_CipherFinal_ex(ctx.get(), out + length, &final_length) == 1;
}

AesGcmNonce frame_nonce(std::uint8_t direction, std::uint64_t counter) {
  AesGcmNonce nonce{};
  nonce[0] = direction;
  // Big-endian into bytes 4 to 11: counter 258 (0x0102) gives nonce[10] = 1 and nonce[11] = 2.
  // Bytes 1 to 3 stay zero.
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  return nonce;
}

std::uint64_t frame_counter(std::span<const std::uint8_t> frame) {
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < 8; ++i) counter = (counter << 8) | frame[kCounterOffset + i];
  return counter;
}

AesGcmNonce nonce_of_frame(std::span<const std::uint8_t> frame) {
  AesGcmNonce nonce{};
  // Takes the nonce as received, including the three bytes that should be zero. The header check
  // ignores them, but a changed one gives a different nonce and the tag fails.
  std::copy_n(frame.begin() + 1, nonce.size(), nonce.begin());
  return nonce;
}

// The header checks both ciphers share: length, marker and the peer's direction byte.
bool frame_header_fits(std::span<const std::uint8_t> frame, std::uint8_t expected_direction) {
  return frame.size() >= kMinFrameSize && frame[0] == kSealedFrameMarker && frame[1] == expected_direction;
}

Bytes seal_frame(const AesGcmKey& key, std::uint8_t direction, std::uint64_t counter,
                 std::span<const std::uint8_t> plaintext) {
  // Failures abort here because the return type has no room for an error, and no frame may leave
  // half sealed.
  if (plaintext.size() > kAesGcmMaxPlaintext) fatal("aes encrypt");
  const AesGcmNonce nonce = frame_nonce(direction, counter);
  // A plaintext of 100 bytes makes a frame of 129: 13 header, 100 ciphertext, 16 tag.
  Bytes frame(kSealedOverhead + plaintext.size());
  frame[0] = kSealedFrameMarker;
  std::copy(nonce.begin(), nonce.end(), frame.begin() + 1);
  if (!seal_into(key, nonce, plaintext, frame.data() + kSealedHeaderSize)) fatal("aes encrypt");
  return frame;
}

std::optional<Bytes> open_frame_body(const AesGcmKey& key, std::span<const std::uint8_t> frame) {
  auto plaintext = aes_gcm_open(key, nonce_of_frame(frame), frame.subspan(kSealedHeaderSize));
  if (!plaintext) return std::nullopt;
  return std::move(*plaintext);
}

}  // namespace

// ---- AES-256-GCM ----

AesGcmKey::AesGcmKey(std::span<const std::uint8_t, 32> key) {
  prepared_ = EVP_CIPHER_CTX_new();
  // Sets the key without a nonce; each operation brings its own.
  if (prepared_ == nullptr || EVP_CipherInit_ex2(prepared_, aes_256_gcm(), key.data(), nullptr, 1, nullptr) != 1)
    fatal("aes: key setup failed");
}

// EVP_CIPHER_CTX_free wipes the expanded key.
AesGcmKey::~AesGcmKey() { EVP_CIPHER_CTX_free(prepared_); }

Result<Bytes> aes_gcm_seal(const AesGcmKey& key, const AesGcmNonce& nonce, std::span<const std::uint8_t> plaintext) {
  return aes_gcm_seal_aad(key, nonce, plaintext, {});
}

Result<Bytes> aes_gcm_open(const AesGcmKey& key, const AesGcmNonce& nonce,
                           std::span<const std::uint8_t> ciphertext_with_tag) {
  return aes_gcm_open_aad(key, nonce, ciphertext_with_tag, {});
}

Result<Bytes> aes_gcm_seal_aad(const AesGcmKey& key, const AesGcmNonce& nonce, std::span<const std::uint8_t> plaintext,
                               std::span<const std::uint8_t> aad) {
  if (plaintext.size() > kAesGcmMaxPlaintext) return fail("AES-GCM: Klartext zu lang");
  Bytes out(plaintext.size() + kAesGcmTagSize);
  if (!seal_into(key, nonce, plaintext, out.data(), aad)) return fail("AES-GCM: Verschluesselung fehlgeschlagen");
  return out;
}

Result<Bytes> aes_gcm_open_aad(const AesGcmKey& key, const AesGcmNonce& nonce,
                               std::span<const std::uint8_t> ciphertext_with_tag, std::span<const std::uint8_t> aad) {
  if (ciphertext_with_tag.size() < kAesGcmTagSize) return fail("AES-GCM: zu kurz");
  if (ciphertext_with_tag.size() - kAesGcmTagSize > kAesGcmMaxPlaintext) return fail("AES-GCM: zu lang");
  Bytes out(ciphertext_with_tag.size() - kAesGcmTagSize);
  if (!open_into(key, nonce, ciphertext_with_tag, out.data(), aad)) {
    // The buffer was filled before the tag was checked, so the unverified plaintext is erased.
    wipe_memory(out.data(), out.size());
    return fail("AES-GCM: Pruefsumme falsch");
  }
  return out;
}

// ---- relay ----

SessionCipher::SessionCipher(const SessionKey& session_key, SessionRole role)
    : key_(session_key.span()), send_direction_(send_direction(role)), receive_direction_(receive_direction(role)) {}

Bytes SessionCipher::seal(std::span<const std::uint8_t> plaintext) {
  // Incremented before use, so counter 0 is never sent first and the receiver's initial
  // last_received_ of 0 admits frame 1.
  return seal_frame(key_, send_direction_, ++send_counter_, plaintext);
}

Result<Bytes> SessionCipher::open(std::span<const std::uint8_t> frame) {
  const Error rejected = fail("Entschluesselung fehlgeschlagen");
  if (!frame_header_fits(frame, receive_direction_)) return rejected;
  const std::uint64_t counter = frame_counter(frame);
  // Gaps are fine, going back is not: after 3, frame 5 is accepted and 4 is then refused.
  if (counter <= last_received_) return rejected;
  auto plaintext = open_frame_body(key_, frame);
  if (!plaintext) return rejected;
  // Moved only once the tag is verified; otherwise a damaged frame with a high counter would shut
  // out the genuine ones after it.
  last_received_ = counter;
  return std::move(*plaintext);
}

// ---- direct path ----

SecretBytes<32> derive_udp_key(const SessionKey& session_key) {
  // A key of its own lets relay and direct path both start at counter 1 with the same direction
  // byte without repeating a nonce under one key.
  auto okm = hkdf_sha256({}, session_key.span(), as_bytes_view(kDirectPathLabel), 32);
  if (!okm) fatal("hkdf: direct-path key derivation failed");
  SecretBytes<32> key(std::span<const std::uint8_t, 32>(okm->data(), 32));
  wipe_memory(okm->data(), okm->size());
  return key;
}

UdpCipher::UdpCipher(const SessionKey& session_key, SessionRole role)
    : key_(derive_udp_key(session_key).span()),
      send_direction_(send_direction(role)),
      receive_direction_(receive_direction(role)) {}

Bytes UdpCipher::seal(std::span<const std::uint8_t> plaintext) {
  // Relaxed order is enough: the atomic add alone makes the counters distinct, and no other data
  // is published through it.
  const std::uint64_t counter = send_counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  return seal_frame(key_, send_direction_, counter, plaintext);
}

// Bit k of the window stands for counter highest - k. With highest 100, counter 97 tests bit 3, 37
// tests bit 63, and 36 is too old. The size test comes first because shifting by 64 or more is
// undefined. Callers hold window_mutex_.
bool UdpCipher::window_allows(const ReplayWindow& w, std::uint64_t counter) {
  if (counter > w.highest) return true;
  const std::uint64_t behind = w.highest - counter;
  return behind < kReplayWindowSize && (w.window & (std::uint64_t{1} << behind)) == 0;
}

std::optional<Bytes> UdpCipher::open(std::span<const std::uint8_t> datagram) {
  if (!frame_header_fits(datagram, receive_direction_)) return std::nullopt;
  const std::uint64_t counter = frame_counter(datagram);
  // Needs its own test: in a fresh window highest is 0 and bit 0 is clear, so window_allows would
  // accept 0.
  if (counter == 0) return std::nullopt;
  {
    std::lock_guard lock(window_mutex_);
    if (!window_allows(window_, counter)) return std::nullopt;
  }
  // Decrypts outside the lock so that threads can open datagrams in parallel; the check before it
  // spares the work for known replays.
  auto plaintext = open_frame_body(key_, datagram);
  if (!plaintext) return std::nullopt;
  std::lock_guard lock(window_mutex_);
  // Checked again: a concurrent open of the same counter may have been accepted meanwhile.
  if (!window_allows(window_, counter)) return std::nullopt;
  if (counter > window_.highest) {
    // Going from highest 10 to 13 shifts the bitmap by 3 and sets bit 0 for 13. A jump of 64 or
    // more leaves nothing old in range, so the bitmap restarts at 1.
    const std::uint64_t shift = counter - window_.highest;
    window_.window = shift < kReplayWindowSize ? (window_.window << shift) | 1 : 1;
    window_.highest = counter;
  } else {
    window_.window |= std::uint64_t{1} << (window_.highest - counter);
  }
  return plaintext;
}

}  // namespace wl
