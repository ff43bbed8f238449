/*
 * Shortens and reduces names for labels. truncate_chars and name_initials convert UTF-8 to ICU
 * strings, cut there by code point or by character, and convert back; trim_blank works on the
 * bytes directly.
 */
#include "meetfenster/meet_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace wl {

namespace {

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The first user-perceived character of a word, so a base letter keeps its combining marks.
icu::UnicodeString first_character(const icu::UnicodeString& word) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> chars(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator the first code point has to do, which then loses its combining marks.
  if (U_FAILURE(status) || !chars) return word.tempSubString(0, word.moveIndex32(0, 1));
  chars->setText(word);
  chars->first();
  std::int32_t end = chars->next();
  if (end == icu::BreakIterator::DONE) end = word.length();
  return word.tempSubString(0, end);
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t max) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::size_t count = static_cast<std::size_t>(unicode.countChar32());
  if (count <= max) return std::string(text);
  if (max == 0) return {};
  // Moves by code points, so a surrogate pair is not split: "Tobias" with max 5 keeps four and
  // becomes "Tobi…".
  std::int32_t cut = unicode.moveIndex32(0, static_cast<std::int32_t>(max - 1));
  return to_utf8(unicode.tempSubString(0, cut)) + "\u2026";
}

std::string name_initials(std::string_view name) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  icu::UnicodeString initials;
  int words = 0;
  std::int32_t i = 0;
  // Each round skips white space, takes one word and adds its first character, so leading or
  // doubled blanks do not count as words.
  while (i < unicode.length() && words < 2) {
    while (i < unicode.length() && u_isUWhiteSpace(unicode.char32At(i))) i = unicode.moveIndex32(i, 1);
    if (i >= unicode.length()) break;
    std::int32_t start = i;
    while (i < unicode.length() && !u_isUWhiteSpace(unicode.char32At(i))) i = unicode.moveIndex32(i, 1);
    initials += first_character(unicode.tempSubString(start, i - start));
    ++words;
  }
  if (words == 0) return "?";
  // The root locale keeps the result independent of the user's language settings.
  initials.toUpper(icu::Locale::getRoot());
  return to_utf8(initials);
}

std::string trim_blank(std::string_view text) {
  // Compares ASCII bytes alone. The bytes of a multi-byte UTF-8 character are 0x80 or above, so
  // none is cut apart, and a no-break space stays.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace wl
