// SDP offers and answers come from the other side through signalling.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/webrtc/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = wl::webrtc::parse_sdp(text);
  if (parsed.ok()) (void)wl::webrtc::parse_sdp(wl::webrtc::render_sdp(*parsed));
  return 0;
}
