// account.json as found on disk: any bytes are read without crashing, and a session that reads is
// written back in a form that reads to the same session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto session = wl::parse_session_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!session) return 0;
  auto again = wl::parse_session_text(wl::session_file_text(*session));
  if (!again || !(*again == *session)) std::abort();
  return 0;
}
