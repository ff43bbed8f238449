// passwords.json: what the reader makes of the files people and other machines leave, and what the
// writer leaves for a reader that runs beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "pages/fixed_passwords.h"
#include "partners/secret.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

// Each test works in a temporary folder of its own, so a file left by one test cannot reach the
// next. The constructor body runs after both members exist, which is why it can already use the
// folder's path.
class FixedPasswordsFile : public testing::Test {
 protected:
  FixedPasswordsFile() { folders_.env.set("TN_CONFIG", config_.path().string()); }
  // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
  // before the next load. Binary mode keeps marks and line ends exactly as given.
  void write(const std::string& text) { std::ofstream(fixed_passwords_path(), std::ios::binary) << text; }
  // The fallback text is no valid JSON, so a missing file cannot be mistaken for an empty list.
  std::string file_text() { return read_file(fixed_passwords_path()).value_or("<missing>"); }
  static std::string sealed(const std::string& password) { return seal_partner_secret(password).value(); }

  test::IsolatedFolders folders_;
  test::TempDir config_;
};

std::vector<std::string> passwords(const std::vector<FixedPassword>& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) out.push_back(entry.pw);
  return out;
}

// Numbers start at 1: entries(2) gives L1 with pw1 and L2 with pw2, separated by one comma.
std::string entries(int count, const std::string& prefix = "pw") {
  std::string out = "[";
  for (int i = 1; i <= count; ++i) {
    if (i > 1) out += ",";
    out += R"({"label":"L)" + std::to_string(i) + R"(","pw":")" + prefix + std::to_string(i) + R"("})";
  }
  return out + "]";
}

TEST_F(FixedPasswordsFile, ReaderTable) {
  struct Case {
    std::string name, text;
    std::vector<std::string> passwords;
  };
  // The brackets balance, so the text is refused or skipped for what it holds and not for being
  // cut off. A reader that recursed once per level would go 100000 calls deep here.
  std::string nested(100000, '[');
  nested += std::string(100000, ']');
  std::string huge = R"([{"label":"groß","pw":"riesig-1"},{"pw":")" + std::string(10 * 1024 * 1024, 'x') + R"("}])";
  // The limit of ten counts array elements, not usable passwords. In the row with eleven elements
  // the second has no pw, so only nine passwords come out, and a11 is dropped because it is the
  // eleventh element. The 60 letters A are long enough and even in number for a sealed value, but
  // upper case rules that shape out, so they are taken as a password.
  const Case cases[] = {
      {"missing file", "", {}},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" R"([{"pw":"mit-bom"}])", {"mit-bom"}},
      {"twelve entries give ten", entries(12), {"pw1", "pw2", "pw3", "pw4", "pw5", "pw6", "pw7", "pw8", "pw9", "pw10"}},
      {"second without pw, eleven elements",
       R"([{"pw":"a1"},{"label":"x"},{"pw":"a3"},{"pw":"a4"},{"pw":"a5"},{"pw":"a6"},{"pw":"a7"},{"pw":"a8"},)"
       R"({"pw":"a9"},{"pw":"a10"},{"pw":"a11"}])",
       {"a1", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"}},
      {"empty and numeric pw skipped", R"([{"pw":""},{"pw":123456},{"pw":"bleibt"}])", {"bleibt"}},
      {"plain text taken as written", R"([{"pw":"  mit Leerzeichen "}])", {"  mit Leerzeichen "}},
      {"not an array", R"({"pw":"x"})", {}},
      {"broken json", R"([{"pw":"x"})", {}},
      {"not UTF-8", "[{\"pw\":\"\xFF\xFE\"}]", {}},
      {"nested arrays", nested, {}},
      {"nested arrays as elements", R"([[["tief"]],{"pw":"flach"}])", {"flach"}},
      {"ten megabytes", huge, {"riesig-1", std::string(10 * 1024 * 1024, 'x')}},
      {"short hex is a plain password", R"([{"pw":"0123456789abcdef"}])", {"0123456789abcdef"}},
      {"upper-case hex is a plain password", R"([{"pw":")" + std::string(60, 'A') + R"("}])", {std::string(60, 'A')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(fixed_passwords_path());
    // An empty text stands for no file at all, which is why the previous row's file is removed
    // first.
    if (!c.text.empty()) write(c.text);
    EXPECT_EQ(passwords(load_fixed_passwords()), c.passwords);
  }
}

TEST_F(FixedPasswordsFile, LabelsAreCleanedAndCut) {
  std::string fifty = "\tAbc" + std::string(46, 'x') + "\xC3\xA4";  // 50 characters other than the tab
  // A raw tab is not allowed inside a JSON string, so substr(1) drops it and the escape for it is
  // put in its place.
  write(R"([{"pw":"eins11","label":")" + std::string("\\t") + fifty.substr(1) + R"("},)"
        R"({"pw":"zwei22","label":42},{"pw":"drei33"},{"pw":"vier44","label":"a\u0001b\u007fc\u0085d"}])");
  auto list = load_fixed_passwords();
  ASSERT_EQ(list.size(), 4u);
  // Control characters go before the cut to 40: 3 letters and 37 x. Cutting first would have spent
  // one place on the tab and left only 36 x.
  EXPECT_EQ(list[0].label, "Abc" + std::string(37, 'x'));
  // A label of the wrong type is read as empty, and the entry with its password stays.
  EXPECT_EQ(list[1].label, "");
  EXPECT_EQ(list[2].label, "");
  EXPECT_EQ(list[3].label, "abcd");
}

TEST_F(FixedPasswordsFile, SealedValuesOpenAndPlainOnesAreSealedByTheNextSave) {
  // One sealed and one hand-written value stand side by side, so the load has to decide for each
  // entry by itself.
  write(R"([{"label":"A","pw":")" + sealed("versiegelt-1") + R"("},{"label":"B","pw":"von-hand-2"}])");
  auto list = load_fixed_passwords();
  EXPECT_EQ(passwords(list), (std::vector<std::string>{"versiegelt-1", "von-hand-2"}));
  ASSERT_TRUE(save_fixed_passwords(list));
  EXPECT_EQ(file_text().find("von-hand-2"), std::string::npos) << file_text();
  // The whole entries are compared, so labels must survive the sealing too.
  EXPECT_EQ(load_fixed_passwords(), list);
}

// A value sealed under another identity is no password here, and the next save keeps it as it was.
TEST_F(FixedPasswordsFile, ForeignSealedValueIsNoCandidateAndIsWrittenBackUnchanged) {
  auto other_key = partners_key_for(std::string(64, 'e'));
  ASSERT_TRUE(other_key);
  std::string foreign = seal_secret_under(*other_key, "von-drüben").value();
  // Without this shape the reader would take the text for a plain password, and the checks below
  // would test the wrong path.
  ASSERT_TRUE(has_sealed_shape(foreign));
  write(R"([{"label":"fremd","pw":")" + foreign + R"("},{"label":"hier","pw":"hiesig-1"}])");
  auto list = load_fixed_passwords();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pw, "");  // the host skips it: no candidate equals its hex text
  EXPECT_EQ(list[0].foreign_sealed, foreign);
  EXPECT_EQ(list[0].label, "fremd");
  // The entry has an empty pw, yet the save keeps it because foreign_sealed is set. An empty pw
  // without that value is left out of the file.
  ASSERT_TRUE(save_fixed_passwords(list));
  EXPECT_NE(file_text().find(foreign), std::string::npos) << file_text();
  EXPECT_EQ(load_fixed_passwords(), list);
  // Under its own identity the value opens again.
  EXPECT_EQ(open_secret_under(*other_key, foreign), "von-drüben");
}

TEST_F(FixedPasswordsFile, SealedShape) {
  EXPECT_TRUE(has_sealed_shape(std::string(58, 'a')));
  // 56 characters are too few and 59 is an odd number. The last two texts have the accepted length
  // of 58, so the final character alone decides: only lower-case hex digits count.
  EXPECT_FALSE(has_sealed_shape(std::string(56, 'a')));
  EXPECT_FALSE(has_sealed_shape(std::string(59, 'a')));
  EXPECT_FALSE(has_sealed_shape(std::string(57, 'a') + "A"));
  EXPECT_FALSE(has_sealed_shape(std::string(57, 'a') + "g"));
}

TEST_F(FixedPasswordsFile, OneEntryByteForByteAndEmptyList) {
  // The initialiser gives the password before the label, while the file has the label first.
  ASSERT_TRUE(save_fixed_passwords({{"geheim-1", "Handy", {}}}));
  std::string text = file_text();
  const std::string head = "[\n  {\n    \"label\": \"Handy\",\n    \"pw\": \"";
  const std::string tail = "\"\n  }\n]";
  ASSERT_TRUE(text.starts_with(head)) << text;
  ASSERT_TRUE(text.ends_with(tail)) << text;
  // With the fixed head and tail cut away, what is left is the stored value alone. It is checked
  // by shape and by opening it, not against a fixed text.
  std::string stored = text.substr(head.size(), text.size() - head.size() - tail.size());
  EXPECT_TRUE(has_sealed_shape(stored)) << stored;
  EXPECT_EQ(open_partner_secret(stored), "geheim-1");

  ASSERT_TRUE(save_fixed_passwords({{"", "leer", {}}}));  // an emptied password is left out
  EXPECT_EQ(file_text(), "[]");
}

TEST_F(FixedPasswordsFile, SaveFailureIsReported) {
  folders_.env.set("TN_CONFIG", (config_.path() / "datei").string());
  // A regular file now sits where the data folder should be, so nothing can be created below it.
  std::ofstream(config_.path() / "datei") << "kein Ordner";
  auto saved = save_fixed_passwords({{"geheim-1", "A", {}}});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error_text().empty());
}

// The host reads the file at every proof while the window may be saving it.
TEST_F(FixedPasswordsFile, ReaderBesideSavesNeverSeesAPartialFile) {
  std::vector<FixedPassword> list;
  // Ten entries are exactly the reader's limit, so a whole file always gives ten and any other
  // count means a missing or partial one.
  for (int i = 0; i < 10; ++i) list.push_back({"passwort-" + std::to_string(i), std::string(40, 'L'), {}});
  ASSERT_TRUE(save_fixed_passwords(list));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, short_reads{0};
  std::thread reader([&] {
    while (!stop) {
      if (load_fixed_passwords().size() != 10) ++short_reads;
      ++reads;
    }
  });
  // The loop needs both 300 saves and 300 reads, so a slowly starting reader still gets its share
  // of overlap with the writer.
  for (int round = 0; round < 300 || reads < 300; ++round) {
    // Round 123 gives entry 3 the label "123". The first ten rounds replace labels of 40 letters
    // by single digits, so the file's length changes between saves as well.
    list[round % 10].label = std::to_string(round);
    ASSERT_TRUE(save_fixed_passwords(list));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(short_reads, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace wl
