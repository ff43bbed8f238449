/*
 * Tests strict JSON reading in its two layers. The parser turns a text into one value or an error,
 * refusing repeated keys, bad UTF-8, trailing text and excess depth or size. A StrictRecord then
 * copies that value's fields into plain variables with exact types and widths, and reports through
 * its status whether this worked. The tables feed whole texts through these layers, and the single
 * tests cover the options, defaults and error wording that a yes or no cannot show.
 */
#include "base/strict_json.h"

#include <gtest/gtest.h>

#include <string>

namespace wl {
namespace {

using Need = StrictRecord::Need;

// The text is a std::string and not a char pointer because some cases hold a NUL byte, at which a
// pointer's text would end.
struct TextCase {
  const char* name;
  std::string text;
  bool readable;
};

class StrictJsonText : public ::testing::TestWithParam<TextCase> {};

// On a mismatch the message shows the parsed value or the error, whichever exists. A refusal must
// also carry some error text.
TEST_P(StrictJsonText, ReadsOnlyWellFormedSingleValues) {
  const auto& c = GetParam();
  auto value = parse_strict_json(c.text);
  EXPECT_EQ(value.ok(), c.readable) << (value.ok() ? value->dump() : value.error_text());
  if (!value.ok()) {
    EXPECT_FALSE(value.error_text().empty());
  }
}

// Builds arrays inside each other: depth 2 gives "[[]]". The table uses it on both sides of the
// bound, where 64 levels are read and 65 are refused.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The last argument names each test after its case, so case names must be unique and made of
// letters, digits and underscores. The cases with a NUL byte pass an explicit length, since the
// literal alone would be cut to "{}" and be readable.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonText,
    ::testing::Values(TextCase{"plain", R"({"a": 1, "b": [true, null, "x"]})", true},
                      TextCase{"white_space_around", " \t\r\n{}\n\t ", true},
                      TextCase{"byte_order_mark", "\xEF\xBB\xBF{}", false},
                      TextCase{"partial_byte_order_mark", "\xEF\xBB{}", false},
                      TextCase{"duplicate_key", R"({"a": 1, "a": 1})", false},
                      TextCase{"duplicate_key_nested", R"({"x": [{"k": 1, "k": 2}]})", false},
                      TextCase{"same_key_in_siblings", R"([{"k": 1}, {"k": 2}])", true},
                      TextCase{"trailing_text", "{} x", false},
                      TextCase{"second_value", "{}{}", false},
                      TextCase{"trailing_comma", R"({"a": 1,})", false},
                      TextCase{"bad_utf8_in_string", "{\"a\": \"\xC3\x28\"}", false},
                      TextCase{"lone_surrogate_escape", R"({"a": "\ud800"})", false},
                      TextCase{"utf8_umlaut", "{\"a\": \"B\xC3\xBCro\"}", true},
                      TextCase{"empty", "", false},
                      TextCase{"blank_only", "  ", false},
                      TextCase{"comment", "{} // x", false},
                      TextCase{"depth_at_bound", nested(64), true},
                      TextCase{"depth_over_bound", nested(65), false},
                      TextCase{"nul_byte_after_value", std::string("{}\0", 3), false},
                      TextCase{"nul_byte_then_text", std::string("{}\0xyz", 6), false},
                      TextCase{"escaped_nul_in_string", R"({"a": "\u0000"})", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrictJson, RefusesTextsOverTheSizeBound) {
  StrictJsonOptions options;
  options.max_bytes = 16;
  EXPECT_TRUE(parse_strict_json(R"({"a": "0123456"})", options).ok());   // 16 bytes
  EXPECT_FALSE(parse_strict_json(R"({"a": "01234567"})", options).ok());  // 17 bytes
}

TEST(StrictJson, LaterKeyWinsOnlyInTheNamedObjects) {
  StrictJsonOptions options;
  // The entries are paths from the root: "/ids" is the object under the key "ids", and "/0" is the
  // first element of a root array. A path covers the direct keys of that object only, so "/ids"
  // lets a second "1" win but not a second "n" one level deeper, nor a second "ids" in the root.
  options.later_key_wins = {"/ids", "/0"};
  auto object_form = parse_strict_json(R"({"ids": {"1": "a", "1": "b"}})", options);
  ASSERT_TRUE(object_form.ok()) << object_form.error_text();
  EXPECT_EQ((*object_form)["ids"]["1"], "b");
  auto array_form = parse_strict_json(R"([{"1": {"n": 1}, "1": {"n": 2}}])", options);
  ASSERT_TRUE(array_form.ok()) << array_form.error_text();
  EXPECT_EQ((*array_form)[0]["1"]["n"], 2);
  // Inside a named object's values, and beside it, a repeated key still fails.
  EXPECT_FALSE(parse_strict_json(R"({"ids": {"1": {"n": 1, "n": 2}}})", options).ok());
  EXPECT_FALSE(parse_strict_json(R"({"ids": {}, "ids": {}})", options).ok());
  EXPECT_FALSE(parse_strict_json(R"({"other": {"1": 1, "1": 2}})", options).ok());
}

// The defaults differ from empty and zero, so a test can tell a field that was left alone from one
// that was overwritten.
struct Sample {
  std::string id;
  std::string name = "default";
  std::optional<std::string> secret = std::string("kept");
  std::uint32_t count = 7;
  std::uint64_t at = 9;
  bool flag = true;
};

// Parses the text and fills a Sample, returning the first layer's error at once if the text is not
// valid JSON. Only "id" is required; the other fields keep their defaults when missing.
Result<Sample> read_sample(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return value.error();
  Sample s;
  // The order of the names matters: a record written as an array is matched to them by position,
  // so ["1", "n"] sets id and name. Moving a name would change what such arrays mean.
  StrictRecord r(*value, "struct Sample", {"id", "name", "secret", "count", "at", "flag"});
  r.text("id", s.id, Need::required);
  r.text("name", s.name);
  r.text_or_null("secret", s.secret);
  r.unsigned_number("count", s.count);
  r.unsigned_number("at", s.at);
  r.flag("flag", s.flag);
  // The field calls above have unchecked results, so this is where a wrong type or missing field
  // comes to light. Without it, a partly filled Sample would be returned as good.
  if (auto st = r.status(); !st) return st.error();
  return s;
}

struct RecordCase {
  const char* name;
  const char* text;
  bool readable;
};

class StrictRecordTypes : public ::testing::TestWithParam<RecordCase> {};

// Each refusal must name the record in its error text, so a reader can tell which structure did
// not fit.
TEST_P(StrictRecordTypes, TakesOnlyExactTypesAndWidths) {
  const auto& c = GetParam();
  auto s = read_sample(c.text);
  EXPECT_EQ(s.ok(), c.readable) << (s.ok() ? "gelesen" : s.error_text());
  if (!s.ok()) {
    EXPECT_NE(s.error_text().find("struct Sample"), std::string::npos) << s.error_text();
  }
}

// Widths are tested at their edges: 4294967295 fits the 32-bit count and 4294967296 does not.
// Numbers must be written as plain unsigned integers, so 1.0, 1e2 and -0 fail although their
// values are whole. Unknown keys are ignored in an object, but an array longer than the six names
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictRecordTypes,
    ::testing::Values(RecordCase{"only_id", R"({"id": "1"})", true},
                      RecordCase{"id_missing", R"({"name": "x"})", false},
                      RecordCase{"id_number", R"({"id": 1})", false},
                      RecordCase{"count_u32_max", R"({"id": "1", "count": 4294967295})", true},
                      RecordCase{"count_2_pow_32", R"({"id": "1", "count": 4294967296})", false},
                      RecordCase{"at_u64_max", R"({"id": "1", "at": 18446744073709551615})", true},
                      RecordCase{"at_over_u64", R"({"id": "1", "at": 18446744073709551616})", false},
                      RecordCase{"negative", R"({"id": "1", "count": -1})", false},
                      RecordCase{"negative_zero", R"({"id": "1", "count": -0})", false},
                      RecordCase{"fraction", R"({"id": "1", "count": 1.5})", false},
                      RecordCase{"whole_fraction", R"({"id": "1", "count": 1.0})", false},
                      RecordCase{"exponent", R"({"id": "1", "count": 1e2})", false},
                      RecordCase{"number_as_text", R"({"id": "1", "count": "1"})", false},
                      RecordCase{"null_text", R"({"id": "1", "name": null})", false},
                      RecordCase{"null_number", R"({"id": "1", "count": null})", false},
                      RecordCase{"null_flag", R"({"id": "1", "flag": null})", false},
                      RecordCase{"flag_as_number", R"({"id": "1", "flag": 1})", false},
                      RecordCase{"secret_number", R"({"id": "1", "secret": 5})", false},
                      RecordCase{"unknown_keys_any_value", R"({"id": "1", "x": {"deep": [1, {"y": null}]}, "z": -3.5})", true},
                      RecordCase{"array_short", R"(["1", "n"])", true},
                      RecordCase{"array_full", R"(["1", "n", null, 3, 4, false])", true},
                      RecordCase{"array_too_long", R"(["1", "n", null, 3, 4, false, 0])", false},
                      RecordCase{"array_empty", R"([])", false},
                      RecordCase{"array_wrong_type", R"(["1", 2])", false},
                      RecordCase{"not_a_record", R"("1")", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrictRecord, MissingFieldsKeepDefaultsAndNullClearsAnOptionalText) {
  auto missing = read_sample(R"({"id": "5"})");
  ASSERT_TRUE(missing.ok()) << missing.error_text();
  EXPECT_EQ(missing->name, "default");
  EXPECT_EQ(missing->secret, "kept");
  EXPECT_EQ(missing->count, 7u);

  auto nulled = read_sample(R"({"id": "5", "secret": null})");
  ASSERT_TRUE(nulled.ok()) << nulled.error_text();
  EXPECT_FALSE(nulled->secret.has_value());

  // Four values fill the first four names; at and flag lie past the end of the array and keep 9
  // and true.
  auto by_position = read_sample(R"(["5", "Name", "s", 4294967295])");
  ASSERT_TRUE(by_position.ok()) << by_position.error_text();
  EXPECT_EQ(by_position->id, "5");
  EXPECT_EQ(by_position->name, "Name");
  EXPECT_EQ(by_position->secret, "s");
  EXPECT_EQ(by_position->count, 4294967295u);
  EXPECT_EQ(by_position->at, 9u);
  EXPECT_TRUE(by_position->flag);
}

TEST(StrictRecord, NestedListsNameTheFieldAndTheInnerRecord) {
  auto value = parse_strict_json(R"({"items": [{"id": "1"}, {"id": 2}]})");
  ASSERT_TRUE(value.ok());
  std::vector<std::string> ids;
  StrictRecord r(*value, "struct Outer", {"items"});
  // The function is called on an element of the list and reads it with a record of its own. The
  // second element has a number as its id, so its error goes back through the outer record, which
  // puts its own name and the field "items" in front.
  r.list("items", ids, [](const nlohmann::json& v) -> Result<std::string> {
    StrictRecord inner(v, "struct Inner", {"id"});
    std::string id;
    inner.text("id", id, Need::required);
    if (auto s = inner.status(); !s) return s.error();
    return id;
  });
  ASSERT_FALSE(r.status().ok());
  EXPECT_EQ(r.status().error_text(), "struct Outer: \"items\" struct Inner: \"id\" ist kein Text");
}

}  // namespace
}  // namespace wl
