#pragma once
// Sealing of secrets kept on this machine (stored partner passwords, the account token, the fixed access
// passwords): AES-256-GCM under a key derived from the device identity, so they open only under the same
// identity. Sealed text: lower-case hex of nonce (12) || ciphertext || tag (16), no associated data.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "crypto/primitives.h"

namespace wl {

// HKDF info label of the partners key. Never change it: secrets sealed under one label do not open
// under another.
inline constexpr std::string_view kPartnersKeyLabel = "wendloop-partners-key1";
static_assert(kPartnersKeyLabel.size() == 22);

using PartnersKey = SecretBytes<32>;

// HKDF-SHA256 without salt over the identity text's ASCII bytes; derived afresh on every call.
Result<PartnersKey> partners_key();
Result<PartnersKey> partners_key_for(std::string_view device_identity);

// None when the key cannot be derived or sealing fails.
std::optional<std::string> seal_partner_secret(std::string_view secret);
// None for bad hex, 12 decoded bytes or fewer, a tag that does not authenticate, or non-UTF-8 plaintext.
std::optional<std::string> open_partner_secret(std::string_view sealed);

// The same under a given key (tests, benchmarks, callers that seal several values at once).
std::optional<std::string> seal_secret_under(const PartnersKey& key, std::string_view secret);
std::optional<std::string> open_secret_under(const PartnersKey& key, std::string_view sealed);

}  // namespace wl
