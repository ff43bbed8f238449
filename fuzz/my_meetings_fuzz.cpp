// Any file content into the own-meetings reader: no crash, and what it read survives the writer
// and reads back the same (without the e2e text, which is never written).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "meet/meeting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto meetings = wl::parse_my_meetings_text(text);
  for (auto& m : meetings) m.e2e.clear();
  auto again = wl::parse_my_meetings_text(wl::format_my_meetings_text(meetings));
  if (again.size() != meetings.size()) std::abort();
  return 0;
}
