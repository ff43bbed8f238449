// Any bytes into both meeting media openers and the NAL splitter: no crash, nothing opens without the key,
// and what the sealer makes of the bytes opens again to the same NAL units.
#include <cstdint>
#include <cstdlib>

#include "meete2e/annexb.h"
#include "meete2e/sealed_media.h"

namespace {

const wl::MediaKeys& fixed_keys() {
  static const wl::MediaKeys keys = [] {
    std::array<std::uint8_t, 32> secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 29 + 3);
    auto derived = wl::derive_media_keys(secret);
    if (!derived) std::abort();
    return *derived;
  }();
  return keys;
}

std::vector<wl::Bytes> unit_contents(std::span<const std::uint8_t> data) {
  std::vector<wl::Bytes> out;
  for (const auto& u : wl::split_nal_units(data)) out.emplace_back(data.begin() + u.header, data.begin() + u.end);
  return out;
}

// Units the sealer cannot carry: a start code without a header byte, or too many units.
bool sealable(std::span<const std::uint8_t> data) {
  const auto units = wl::split_nal_units(data);
  if (units.empty() || units.size() > wl::kMaxNalUnitsPerAccessUnit) return false;
  for (const auto& u : units) {
    if (u.start >= u.header || u.header > u.end || u.end > data.size()) std::abort();
    if (u.header == u.end) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const wl::MediaKeys& keys = fixed_keys();
  if (wl::open_audio_frame(keys, input)) std::abort();
  (void)wl::open_h264_access_unit(keys, input);

  const wl::StreamSalt salt = {1, 2, 3, 4, 5, 6};
  const wl::Bytes frame = wl::seal_media_frame(keys, wl::MediaKind::audio, salt, 7, 0, input);
  auto payload = wl::open_audio_frame(keys, frame);
  if (!input.empty() && (!payload || *payload != wl::Bytes(input.begin(), input.end()))) std::abort();

  auto sealed = wl::seal_h264_access_unit(keys, salt, 7, input);
  if (!sealed) return 0;
  auto opened = wl::open_h264_access_unit(keys, *sealed);
  if (sealable(input) && (!opened || unit_contents(*opened) != unit_contents(input))) std::abort();
  return 0;
}
