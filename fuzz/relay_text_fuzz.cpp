// Any text from the relay into the reading rules: no crash, no read outside the input, and every text that
// was read as JSON reads the same a second time.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/relay_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const wl::RelayText first = wl::read_relay_text(text);
  const wl::RelayText second = wl::read_relay_text(text);
  if (first.type != second.type || first.id != second.id || first.msg != second.msg) std::abort();
  if (first.msg.empty() && text.find("\"msg\"") == std::string_view::npos) std::abort();  // default is "?"
  return 0;
}
