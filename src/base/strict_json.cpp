/*
 * Parser events from nlohmann's SAX interface are turned into a JSON tree, with a stack of open
 * containers telling where the next value belongs. A refusal stores an error and returns false,
 * which ends the parse; the caller then gets either that error or the finished tree. A record
 * reader takes single fields out of such a tree and also holds on to its first error, so several
 * fields can be read in a row and status checked once after the last.
 */
#include "base/strict_json.h"

#include <algorithm>
#include <utility>

namespace wl {
namespace {

using json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Builds the value like nlohmann's own DOM parser, but refuses repeated keys and deep nesting.
class StrictDomBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit StrictDomBuilder(const StrictJsonOptions& options) : options_(options) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return put(v) != nullptr; }
  bool string(string_t& v) { return put(std::move(v)) != nullptr; }
  bool binary(binary_t&) { return refuse("Binaerdaten"); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    const Container& top = stack_.back();
    // The member does not exist until put creates it, so a hit here means an earlier equal key in
    // the same object; the same key in a nested or sibling object is no repeat.
    if (top.value->contains(k) && !top.later_key_wins) return refuse("Schluessel \"" + k + "\" doppelt");
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (!error_) error_ = fail("kein gueltiges JSON bei Byte " + std::to_string(position));
    return false;
  }

  Result<json> result() && {
    if (error_) return *error_;
    return std::move(root_);
  }

 private:
  // One open object or array. value points into the tree under root_, so root_ must stay in place
  // until parsing is over.
  struct Container {
    json* value;
    std::string pointer;
    bool later_key_wins;
  };

  bool refuse(std::string text) {
    if (!error_) error_ = fail(std::move(text));
    return false;
  }

  // Places a value where the parser stands and gives its address (stable: a parent array only grows once
  // its open child is closed, and object members do not move).
  template <class V>
  json* put(V&& v) {
    if (stack_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    json& top = *stack_.back().value;
    if (top.is_array()) {
      top.emplace_back(std::forward<V>(v));
      return &top.back();
    }
    // operator[] adds a missing member; where repeats are allowed it finds the old one, and the
    // assignment replaces its whole value without merging.
    json& slot = top[key_];
    slot = json(std::forward<V>(v));
    return &slot;
  }

  std::string child_pointer() const {
    if (stack_.empty()) return "";
    const Container& top = stack_.back();
    std::string token = top.value->is_array() ? std::to_string(top.value->size()) : key_;
    return top.pointer + "/" + token;
  }

  bool open(json empty) {
    // With max_depth 64 the 64th open container is accepted and the 65th refused; scalars do not
    // count.
    if (stack_.size() >= options_.max_depth) return refuse("zu tief verschachtelt");
    // Has to run before put: an array's size is still the index of the coming child, so the third
    // element of "/ids" gets "/ids/2"; after put it would be 3.
    std::string pointer = child_pointer();
    json* value = put(std::move(empty));
    bool later = value->is_object() && std::find(options_.later_key_wins.begin(), options_.later_key_wins.end(),
                                                 pointer) != options_.later_key_wins.end();
    stack_.push_back({value, std::move(pointer), later});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  const StrictJsonOptions& options_;
  json root_;
  std::vector<Container> stack_;
  // The last key read. One string serves all levels, because open places a child before the
  // child's own keys arrive.
  std::string key_;
  std::optional<Error> error_;
};

}  // namespace

Result<json> parse_strict_json(std::string_view text, const StrictJsonOptions& options) {
  if (text.size() > options.max_bytes) return fail("zu gross (" + std::to_string(text.size()) + " Bytes)");
  if (text.starts_with(kByteOrderMark)) return fail("Byte-Order-Mark am Anfang");
  // nlohmann's lexer takes a NUL byte for the end of input and would accept whatever follows it; valid
  // JSON never holds a raw NUL (inside strings it must be escaped).
  if (auto at = text.find('\0'); at != std::string_view::npos) {
    return fail("kein gueltiges JSON bei Byte " + std::to_string(at));
  }
  StrictDomBuilder builder(options);
  // The returned bool is not needed: refusals and syntax errors both end up in the builder's
  // error_.
  json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, /*strict=*/true,
                  /*ignore_comments=*/false);
  return std::move(builder).result();
}

// The field names are kept as views, so their characters must outlive the reader, as string
// literals do.
StrictRecord::StrictRecord(const json& value, std::string_view record_name, std::vector<std::string_view> fields)
    : value_(value), record_name_(record_name), fields_(std::move(fields)) {
  if (value_.is_array()) {
    if (value_.size() > fields_.size()) {
      error_ = fail(record_name_ + ": Liste mit " + std::to_string(value_.size()) + " statt hoechstens " +
                    std::to_string(fields_.size()) + " Werten");
    }
  } else if (!value_.is_object()) {
    error_ = fail(record_name_ + ": weder Objekt noch Liste");
  }
}

const json* StrictRecord::field(std::string_view key, Need need) {
  if (error_) return nullptr;
  const json* found = nullptr;
  if (value_.is_object()) {
    auto it = value_.find(key);
    if (it != value_.end()) found = &*it;
  } else {
    // In the array form the position in fields_ decides: with fields id, name, count and two
    // values, count has index 2 and is treated as missing. A null value counts as found in both
    // forms.
    auto at = std::find(fields_.begin(), fields_.end(), key);
    auto index = static_cast<std::size_t>(at - fields_.begin());
    if (at != fields_.end() && index < value_.size()) found = &value_[index];
  }
  if (!found && need == Need::required) fail_field(key, "fehlt");
  return found;
}

void StrictRecord::fail_field(std::string_view key, std::string_view what) {
  if (!error_) error_ = fail(record_name_ + ": \"" + std::string(key) + "\" " + std::string(what));
}

// A missing or mistyped field leaves out untouched, so the caller's default survives.
void StrictRecord::text(std::string_view key, std::string& out, Need need) {
  if (const auto* v = field(key, need)) {
    if (v->is_string()) out = v->get<std::string>();
    else fail_field(key, "ist kein Text");
  }
}

// Null clears out, while a missing optional field keeps what was there.
void StrictRecord::text_or_null(std::string_view key, std::optional<std::string>& out, Need need) {
  if (const auto* v = field(key, need)) {
    if (v->is_string()) out = v->get<std::string>();
    else if (v->is_null()) out.reset();
    else fail_field(key, "ist weder Text noch null");
  }
}

void StrictRecord::flag(std::string_view key, bool& out, Need need) {
  if (const auto* v = field(key, need)) {
    if (v->is_boolean()) out = v->get<bool>();
    else fail_field(key, "ist nicht true oder false");
  }
}

Status StrictRecord::status() const {
  if (error_) return *error_;
  return {};
}

}  // namespace wl
