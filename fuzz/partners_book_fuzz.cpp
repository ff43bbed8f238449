// Any bytes as partners.json through the strict reader: no crash, and every book that was read writes a
// file that reads back to the same book and the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "partners/book.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto book = wl::parse_book_text(text);
  if (!book) {
    if (book.error_text().empty()) std::abort();
    return 0;
  }
  const std::string written = wl::book_file_text(*book);
  auto again = wl::parse_book_text(written);
  if (!again || again->version != book->version || again->entries != book->entries) std::abort();
  if (wl::book_file_text(*again) != written) std::abort();
  for (const auto& p : book->entries) {
    if (wl::format_id(p.id).size() < p.id.size()) std::abort();
  }
  return 0;
}
