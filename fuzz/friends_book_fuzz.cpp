// Any bytes as freunde.json through the strict reader, and as a relay answer read as a Stand: no crash,
// and every book that was read writes a file that reads back to the same book and the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "freunde/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto book = wl::read_buch_text(text);
  if (book) {
    const std::string written = wl::buch_file_text(*book);
    auto again = wl::read_buch_text(written);
    if (!again || !(*again == *book) || wl::buch_file_text(*again) != written) std::abort();
  } else if (book.error_text().empty()) {
    std::abort();
  }
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) {
    auto stand = wl::read_stand(parsed);
    if (!stand && stand.error_text().empty()) std::abort();
  }
  return 0;
}
