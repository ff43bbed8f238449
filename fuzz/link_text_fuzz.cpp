// Link texts from a browser, the setup trailer of a downloaded file, and other programs'
// mimeapps.list and Desktop Entries: read without crashing, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/desktop_entry.h"
#include "link/link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)wl::link::parse_link(text);
  (void)wl::link::setup_trailer_in(text);
  (void)wl::link::mimeapps_default(text, "x-scheme-handler/tarnovelle");
  (void)wl::link::mimeapps_with_default(text, "x-scheme-handler/wendloop", "wendloop-scheme-wendloop.desktop");
  (void)wl::link::mimeapps_without(text, "x-scheme-handler/wendloop", "wendloop-scheme-wendloop.desktop");
  if (auto exec = wl::link::entry_value(text, "Exec")) {
    (void)wl::link::exec_arguments(*exec);
    (void)wl::link::exec_text(*exec);
  }
  return 0;
}
