/*
 * Turns a secret into self-contained hex text and back. Sealing puts a fresh nonce in front of the
 * ciphertext, so opening needs nothing but the text and the key. Opening first decodes and checks
 * the length, then authenticates and decrypts; the partner functions and those with a given key
 * share both steps. The partner functions derive the key anew for each operation, so no key is
 * held between calls.
 */
#include "partners/secret.h"

#include "base/text.h"
#include "crypto/identity.h"
#include "crypto/sealing.h"

namespace wl {

Result<PartnersKey> partners_key_for(std::string_view device_identity) {
  auto derived = hkdf_sha256({}, as_bytes_view(device_identity), as_bytes_view(kPartnersKeyLabel), PartnersKey::size());
  if (!derived) return derived.error();
  PartnersKey key(std::span<const std::uint8_t, 32>(derived->data(), 32));
  // The derived bytes lie in an ordinary buffer, which is cleared once the key has taken them
  // over.
  wipe_memory(derived->data(), derived->size());
  return key;
}

Result<PartnersKey> partners_key() { return partners_key_for(load_device_identity()); }

std::optional<std::string> seal_secret_under(const PartnersKey& key, std::string_view secret) {
  AesGcmNonce nonce;
  // The key stays the same between calls, and AES-GCM loses its protection when a nonce repeats
  // under one key.
  random_fill(nonce);
  auto sealed = aes_gcm_seal(AesGcmKey(key.span()), nonce, as_bytes_view(secret));
  if (!sealed) return std::nullopt;
  return hex_lower(nonce) + hex_lower(*sealed);
}

namespace {

// Decoded nonce and ciphertext-with-tag, or none when the text cannot hold them.
std::optional<Bytes> decode_sealed(std::string_view sealed) {
  auto bytes = hex_decode(sealed);
  // This check also keeps the nonce copy and the subspan in open_decoded within bounds.
  if (!bytes || bytes->size() <= kAesGcmNonceSize) return std::nullopt;
  return bytes;
}

std::optional<std::string> open_decoded(const PartnersKey& key, const Bytes& bytes) {
  AesGcmNonce nonce;
  std::copy_n(bytes.begin(), nonce.size(), nonce.begin());
  auto opened = aes_gcm_open(AesGcmKey(key.span()), nonce,
                             std::span<const std::uint8_t>(bytes).subspan(kAesGcmNonceSize));
  if (!opened) return std::nullopt;
  std::string text(opened->begin(), opened->end());
  wipe_memory(opened->data(), opened->size());
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> open_secret_under(const PartnersKey& key, std::string_view sealed) {
  auto bytes = decode_sealed(sealed);
  if (!bytes) return std::nullopt;
  return open_decoded(key, *bytes);
}

std::optional<std::string> seal_partner_secret(std::string_view secret) {
  auto key = partners_key();
  if (!key) return std::nullopt;
  return seal_secret_under(*key, secret);
}

std::optional<std::string> open_partner_secret(std::string_view sealed) {
  // Malformed text is refused before the identity is read.
  auto bytes = decode_sealed(sealed);
  if (!bytes) return std::nullopt;
  auto key = partners_key();
  if (!key) return std::nullopt;
  return open_decoded(*key, *bytes);
}

}  // namespace wl
