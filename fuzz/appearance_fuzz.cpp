// Any bytes as appearance.json: no crash, every field within what the reader accepts, and what is
// written from the result reads back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "theme/theme.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const wl::Appearance read = wl::parse_appearance(text);
  if (!wl::find_theme_preset(read.preset)) std::abort();
  if (read.lang != "de" && read.lang != "en") std::abort();
  if (!(read.scale >= 0.85f && read.scale <= 1.35f) || read.radius > 16) std::abort();
  if ((read.mic_dev && read.mic_dev->empty()) || (read.spk_dev && read.spk_dev->empty())) std::abort();
  const wl::Appearance again = wl::parse_appearance(wl::appearance_json(read));
  // Device names that are not UTF-8 cannot be read in the first place, so the record survives whole.
  if (!again.eq(read)) std::abort();
  return 0;
}
