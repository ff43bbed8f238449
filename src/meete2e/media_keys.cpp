/*
 * Turns one meeting secret into the two media keys and draws the per-stream salts.
 * derive_media_keys runs derive_media_key once per label, so audio and video differ just in the
 * HKDF expand input, and it returns both keys together with the secret, or the first error and no
 * keys at all.
 */
#include "meete2e/media_keys.h"

#include <string_view>

namespace wl {

namespace {

// Fixed for the whole system: every participant must derive with the same three labels.
constexpr std::string_view kExtractSalt = "wendloop/e2e/v2";
constexpr std::string_view kAudioLabel = "ton";
constexpr std::string_view kVideoLabel = "bild";
static_assert(kExtractSalt.size() == 15 && kAudioLabel.size() == 3 && kVideoLabel.size() == 4);

}  // namespace

Result<std::unique_ptr<AesGcmKey>> derive_media_key(std::span<const std::uint8_t, kMeetingSecretSize> secret,
                                                    std::span<const std::uint8_t> label) {
  auto okm = hkdf_sha256(as_bytes_view(kExtractSalt), secret, label, 32);
  if (!okm) return with_label("Medienschluessel", okm.error());
  auto key = std::make_unique<AesGcmKey>(std::span<const std::uint8_t, 32>(okm->data(), 32));
  // The raw key bytes are wiped as soon as the cipher object is built, so they do not linger in
  // the freed buffer.
  wipe_memory(okm->data(), okm->size());
  return key;
}

Result<MediaKeys> derive_media_keys(std::span<const std::uint8_t, kMeetingSecretSize> secret) {
  auto audio = derive_media_key(secret, as_bytes_view(kAudioLabel));
  if (!audio) return audio.error();
  auto video = derive_media_key(secret, as_bytes_view(kVideoLabel));
  if (!video) return video.error();
  MediaKeys keys;
  keys.audio = std::move(*audio);
  keys.video = std::move(*video);
  keys.secret = MeetingSecret(secret);
  return keys;
}

StreamSalt new_stream_salt() {
  StreamSalt salt{};
  random_fill(salt);
  return salt;
}

}  // namespace wl
