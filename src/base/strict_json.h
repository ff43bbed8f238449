#pragma once
// One strict JSON reader for every file and reply whose layout is fixed: nlohmann's own parser accepts a
// byte-order mark and keeps the last of two equal keys, so parsing goes through its SAX interface, and the
// typed reading of records (exact types and widths, null only where allowed, the array form) goes through
// StrictRecord. Error texts are German and short; callers put them into their own message.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace wl {

struct StrictJsonOptions {
  std::size_t max_bytes = 10 * 1024 * 1024;
  // Objects and arrays nested deeper than this are refused.
  std::size_t max_depth = 64;
  // JSON pointers of objects ("/ids", "/0") in which a repeated key keeps its later value; everywhere
  // else a repeated key makes the text unreadable. Keys are matched literally (no ~0/~1 escapes).
  std::vector<std::string> later_key_wins;
};

// Exactly one JSON value, white space (blank, tab, CR, LF) around it allowed. Refuses a byte-order mark,
// a repeated key, invalid UTF-8, anything after the value, and texts over the size or depth bound.
Result<nlohmann::json> parse_strict_json(std::string_view text, const StrictJsonOptions& options = {});

// Reads one record that is given either as an object (keys in any order, unknown keys skipped) or as an
// array of its values in declared field order (missing trailing values take their defaults, more values
// than fields is an error). The first error is kept; later reads do nothing once one has failed. The
// value is held by reference and must outlive the reader.
//
//   StrictRecord r(value, "struct Partner", {"id", "name", "count"});
//   r.text("id", p.id, Need::required);
//   r.unsigned_number("count", p.count);
//   if (auto s = r.status(); !s) return s.error();
class StrictRecord {
 public:
  enum class Need { optional, required };

  StrictRecord(const nlohmann::json& value, std::string_view record_name, std::vector<std::string_view> fields);

  void text(std::string_view key, std::string& out, Need need = Need::optional);
  // A string, or null (which clears `out`).
  void text_or_null(std::string_view key, std::optional<std::string>& out, Need need = Need::optional);
  void flag(std::string_view key, bool& out, Need need = Need::optional);
  // A non-negative integer that fits T; fractions, exponents and negative numbers are wrong types.
  template <class T>
  void unsigned_number(std::string_view key, T& out, Need need = Need::optional) {
    static_assert(std::is_unsigned_v<T>);
    if (const auto* v = field(key, need)) {
      if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<T>::max()) {
        fail_field(key, "ist keine ganze Zahl von 0 bis " + std::to_string(std::numeric_limits<T>::max()));
      } else {
        out = static_cast<T>(v->get<std::uint64_t>());
      }
    }
  }
  // A field holding an array of records, each read by `read_one` (const nlohmann::json&) -> Result<T>.
  template <class T, class ReadOne>
  void list(std::string_view key, std::vector<T>& out, ReadOne&& read_one, Need need = Need::optional) {
    const auto* v = field(key, need);
    if (!v) return;
    if (!v->is_array()) return fail_field(key, "ist keine Liste");
    std::vector<T> items;
    items.reserve(v->size());
    for (const auto& element : *v) {
      auto item = read_one(element);
      if (!item) return fail_field(key, item.error_text());
      items.push_back(std::move(*item));
    }
    out = std::move(items);
  }
  // The raw value of a field for nested reading, or nullptr when it is missing (a missing required field
  // is recorded as the error) or an error was recorded before.
  const nlohmann::json* field(std::string_view key, Need need = Need::optional);
  // Records an error found while reading a nested value; the text is prefixed with the record's name.
  void fail_field(std::string_view key, std::string_view what);

  Status status() const;

 private:
  const nlohmann::json& value_;
  std::string record_name_;
  std::vector<std::string_view> fields_;
  std::optional<Error> error_;
};

}  // namespace wl
