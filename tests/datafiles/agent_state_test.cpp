/*
 * Checks how two JSON sources are read: the agent's published state and the list of fixed
 * passwords. The state reader refuses a whole document over one bad field, while the password
 * reader skips bad elements and keeps the rest. The state is also stored and loaded again inside a
 * temporary config folder, where its text and file permissions are checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "datafiles/agent_state.h"
#include "datafiles/folders.h"
#include "pages/fixed_passwords.h"
#include "support/tempenv/temp_env.h"

namespace wl {

TEST(AgentState, ReadingTable) {
  struct Case { const char* text; bool ok; };
  // An unknown key is tolerated, but a missing "at", a numeric id, a negative or quoted "at" and a
  // top level that is no object each make the reader return nothing.
  const Case cases[] = {
      {R"({"id":"123456789","password":"pw","at":5,"desktop":"Default"})", true},
      {R"({"id":"1","password":"pw","at":5,"desktop":"D","extra":true})", true},
      {R"({"id":"1","password":"pw","desktop":"D"})", false},
      {R"({"id":1,"password":"pw","at":5,"desktop":"D"})", false},
      {R"({"id":"1","password":"pw","at":-5,"desktop":"D"})", false},
      {R"({"id":"1","password":"pw","at":"5","desktop":"D"})", false},
      {"not json", false},
      {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_agent_state(c.text).has_value(), c.ok) << c.text;
}

TEST(AgentState, WrittenInKeyOrderOwnerOnlyAndReadBack) {
  test::IsolatedFolders folders;
  // Has to come before storing, as it points the config folder into the test's temporary tree.
  folders.env.set("TN_CONFIG", (folders.root / "cfg").string());
  Published state{"123456789", "abcdefgh", 42, "Default"};
  ASSERT_TRUE(store_agent_state(state).ok());
  EXPECT_EQ(agent_state_json(state),
            "{\n  \"id\": \"123456789\",\n  \"password\": \"abcdefgh\",\n  \"at\": 42,\n  \"desktop\": \"Default\"\n}");
  auto back = load_agent_state();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->id, "123456789");
  EXPECT_EQ(back->at, 42u);
  struct stat st{};
  ASSERT_EQ(::stat((folders.root / "cfg" / "state.json").c_str(), &st), 0);
  // The mask removes the file type bits; 0600 leaves reading and writing to the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FixedPasswords, ReadingRules) {
  // Both leading byte order marks are skipped, the control character is dropped from the label,
  // and a label that is no string becomes empty without costing the entry. The first ten elements
  // include an empty password and a bare 7, which leaves 10 − 2 = 8.
  auto list = parse_fixed_passwords(
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      R"([{"label":"Handy\u0007","pw":"geheim1"},{"pw":""},{"label":5,"pw":"zwei"},7,
          {"pw":"4"},{"pw":"5"},{"pw":"6"},{"pw":"7"},{"pw":"8"},{"pw":"9"},{"pw":"elf"}])");
  ASSERT_EQ(list.size(), 8u);  // elements past the tenth are ignored even when earlier ones were skipped
  EXPECT_EQ(list[0].pw, "geheim1");
  EXPECT_EQ(list[0].label, "Handy");
  EXPECT_EQ(list[1].pw, "zwei");
  EXPECT_EQ(list[1].label, "");
  EXPECT_EQ(list.back().pw, "9");
  EXPECT_TRUE(parse_fixed_passwords("{}").empty());
  EXPECT_TRUE(parse_fixed_passwords("\xff[]").empty());
  EXPECT_EQ(parse_fixed_passwords(R"([{"pw":" x "}])")[0].pw, " x ");  // no trimming
}

}  // namespace wl
