/*
 * ICU's macros step through UTF-8 one code point at a time, and the trimming and cutting functions
 * return views into the caller's buffer, valid only as long as it is.
 */
#include "base/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace wl {
namespace {

const uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }
// ICU's offsets are signed 32-bit, so texts must stay below 2 GiB.
int32_t length_of(std::string_view text) { return static_cast<int32_t>(text.size()); }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  const uint8_t* s = bytes_of(text);
  int32_t start = 0, end = length_of(text);
  while (start < end) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  // A text of white space alone has start equal to end by now, skips this loop and comes out
  // empty.
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  const uint8_t* s = bytes_of(text);
  int32_t i = 0, length = length_of(text);
  // A count beyond the text yields all of it; for "äb" and 1, i ends at 2 because ä takes two
  // bytes.
  for (std::size_t taken = 0; taken < count && i < length; ++taken) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
  }
  return text.substr(0, static_cast<std::size_t>(i));
}

std::size_t char_count(std::string_view text) {
  const uint8_t* s = bytes_of(text);
  int32_t i = 0, length = length_of(text);
  std::size_t count = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    ++count;
  }
  return count;
}

}  // namespace wl
