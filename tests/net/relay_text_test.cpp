/*
 * Pins the JSON control texts exchanged with the relay and the reading of its replies. Sent texts
 * are compared byte for byte. Received ones go through read_relay_text, whose msg can be handed on
 * to viewer_relay_error_text for display.
 */
#include "net/relay_text.h"

#include <gtest/gtest.h>

namespace wl {
namespace {

TEST(RelayText, SentFormsAreExact) {
  EXPECT_EQ(host_register_text("ab12", "Buero PC"), R"({"t":"host_register","secret":"ab12","name":"Buero PC"})");
  EXPECT_EQ(host_register_text("ab12", ""), R"({"t":"host_register","secret":"ab12","name":""})");
  EXPECT_EQ(connect_text("123456789"), R"({"t":"connect","id":"123456789"})");
  EXPECT_EQ(bye_text, R"({"t":"bye"})");
  EXPECT_EQ(bye_text.size(), 11u);
}

struct ReadCase {
  const char* text;
  const char* type;
  const char* id;
  const char* msg;
};

// The reader reports no error: input that is not a JSON object gives empty fields and "?" as msg.
// A field of the wrong type counts as absent, and each is judged by itself, so an id survives
// beside a null type.
TEST(RelayText, ReadingRules) {
  const ReadCase cases[] = {
      {"hello", "", "", "?"},
      {"", "", "", "?"},
      {"null", "", "", "?"},
      {"[1,2]", "", "", "?"},
      {R"({"x":1})", "", "", "?"},
      {R"({"t":5})", "", "", "?"},
      {R"({"t":null,"id":"7"})", "", "7", "?"},
      {R"({"t":"registered","id":"123456789"})", "registered", "123456789", "?"},
      {R"({"t":"registered"})", "registered", "", "?"},
      {R"({"t":"registered","id":123456789})", "registered", "", "?"},
      {R"({"t":"error"})", "error", "", "?"},
      {R"({"t":"error","msg":17})", "error", "", "?"},
      {R"({"t":"error","msg":"busy","extra":[1]})", "error", "", "busy"},
      {R"({"t":"incoming","from":"x"})", "incoming", "", "?"},
      {R"({"t":"paired")", "", "", "?"},  // cut off: not JSON
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RelayText read = read_relay_text(c.text);
    EXPECT_EQ(read.type, c.type);
    EXPECT_EQ(read.id, c.id);
    EXPECT_EQ(read.msg, c.msg);
  }
}

// Only the exact lower-case codes are translated. Other text passes unchanged, so a relay can send
// a readable message of its own, and the "?" of a reply without msg gets through as well.
TEST(RelayText, ViewerErrorTexts) {
  EXPECT_EQ(viewer_relay_error_text("offline"), "ID ist nicht online");
  EXPECT_EQ(viewer_relay_error_text("busy"), "Host hat bereits eine Sitzung");
  EXPECT_EQ(viewer_relay_error_text("Busy"), "Busy");
  EXPECT_EQ(viewer_relay_error_text("Wartung bis 18 Uhr"), "Wartung bis 18 Uhr");
  EXPECT_EQ(viewer_relay_error_text(read_relay_text(R"({"t":"error"})").msg), "?");
}

}  // namespace
}  // namespace wl
