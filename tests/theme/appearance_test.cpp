/*
 * Tests how the appearance settings are read from JSON, written back, compared, and saved with
 * immediate effect. Reader cases go through parse_appearance as plain strings, while the file
 * tests point TN_CONFIG at a temporary folder and use load_appearance and save_appearance.
 * Expected values are built by changing the defaults, so a case names just the fields it is about.
 * Saving also changes the language, current theme and title bar colours of the process; the
 * fixture resets only the language.
 */
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/tempenv/temp_env.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl {
namespace {

using Check = std::function<void(const Appearance&)>;

struct ReadCase {
  const char* name;
  std::string file;
  Check check;
};

Appearance with(std::function<void(Appearance&)> change) {
  Appearance a = Appearance::defaults();
  change(a);
  return a;
}

// Captures the expected value by copy, so the check can outlive the argument. On a mismatch both
// sides are printed as JSON, since eq gives just yes or no.
Check equals(Appearance expected) {
  return [expected](const Appearance& got) {
    EXPECT_TRUE(got.eq(expected)) << appearance_json(got) << "\nexpected\n" << appearance_json(expected);
  };
}

const Check defaults = equals(Appearance::defaults());

// A field of the wrong kind takes its default, but text that is not one valid JSON object, or not
// valid UTF-8, loses everything. Numbers out of range are treated unevenly: scale is clamped to
// 0.85 to 1.35 and radius down to 16, while a radius of -1, 4.5 or 4.0 gives the default 10.
TEST(AppearanceReader, TakesWhatIsAcceptableAndDefaultsTheRest) {
  const std::string bom = "\xEF\xBB\xBF";
  // accent needs exactly three entries, and each is then clamped or zeroed on its own:
  // [300,-5,12.5] becomes 255, 0, 0 and ["1",null,7] becomes 0, 0, 7. The size limit is tested to
  // the byte: {"preset":"hell"} takes 17 bytes, so 1024 * 1024 - 17 spaces make exactly 1 MiB,
  // which is still read, and one space more gives all defaults. The 100000 nested arrays sit under
  // an unknown key and must neither exhaust the stack nor cost the preset.
  const ReadCase cases[] = {
      {"full record",
       R"({"accent":[1,2,3],"lang":"en","mic_dev":"Headset","mic_on":true,"preset":"navy","radius":7,)"
       R"("scale":1.2,"snd_on":true,"spk_dev":"Boxen"})",
       equals(with([](Appearance& a) {
         a.accent = {{1, 2, 3}};
         a.lang = "en";
         a.mic_dev = "Headset";
         a.mic_on = true;
         a.preset = "navy";
         a.radius = 7;
         a.scale = 1.2f;
         a.snd_on = true;
         a.spk_dev = "Boxen";
       }))},
      {"preset in other case", R"({"preset":"Navy"})", defaults},
      {"preset unknown", R"({"preset":"blau"})", defaults},
      {"preset not a string", R"({"preset":3})", defaults},
      {"each preset", R"({"preset":"gruen"})", equals(with([](Appearance& a) { a.preset = "gruen"; }))},
      {"scale above", R"({"scale":2})", equals(with([](Appearance& a) { a.scale = 1.35f; }))},
      {"scale below", R"({"scale":0.5})", equals(with([](Appearance& a) { a.scale = 0.85f; }))},
      {"scale integer", R"({"scale":1})", defaults},
      {"scale as text", R"({"scale":"1.2"})", defaults},
      {"scale huge", R"({"scale":1e300})", equals(with([](Appearance& a) { a.scale = 1.35f; }))},
      {"scale negative", R"({"scale":-3})", equals(with([](Appearance& a) { a.scale = 0.85f; }))},
      {"radius above", R"({"radius":40})", equals(with([](Appearance& a) { a.radius = 16; }))},
      {"radius negative", R"({"radius":-1})", defaults},
      {"radius fraction", R"({"radius":4.5})", defaults},
      {"radius written as float", R"({"radius":4.0})", defaults},
      {"radius beyond 64 bits", R"({"radius":99999999999999999999})", defaults},
      {"radius zero", R"({"radius":0})", equals(with([](Appearance& a) { a.radius = 0; }))},
      {"accent clamped", R"({"accent":[300,-5,12.5]})", equals(with([](Appearance& a) { a.accent = {{255, 0, 0}}; }))},
      {"accent of other kinds", R"({"accent":["1",null,7]})", equals(with([](Appearance& a) { a.accent = {{0, 0, 7}}; }))},
      {"accent too short", R"({"accent":[1,2]})", defaults},
      {"accent too long", R"({"accent":[1,2,3,4]})", defaults},
      {"accent not an array", R"({"accent":"#ffffff"})", defaults},
      {"lang upper case", R"({"lang":"EN"})", defaults},
      {"lang longer", R"({"lang":"english"})", defaults},
      {"lang other", R"({"lang":"fr"})", defaults},
      {"mic_dev empty", R"({"mic_dev":"","spk_dev":""})", defaults},
      {"devices not strings", R"({"mic_dev":1,"spk_dev":["x"]})", defaults},
      {"switches as text", R"({"mic_on":"true","snd_on":1})", defaults},
      {"keys in other case", R"({"Preset":"hell","LANG":"en"})", defaults},
      {"unknown keys", R"({"zoom":3,"preset":"hell"})", equals(with([](Appearance& a) { a.preset = "hell"; }))},
      {"two byte-order marks", bom + bom + R"({"preset":"hell"})", equals(with([](Appearance& a) { a.preset = "hell"; }))},
      {"an array", R"([{"preset":"hell"}])", defaults},
      {"a number", "42", defaults},
      {"not JSON", "preset = hell", defaults},
      {"cut short", R"({"preset":"hell")", defaults},
      {"trailing text", R"({"preset":"hell"} x)", defaults},
      {"not UTF-8", "{\"preset\":\"hell\",\"mic_dev\":\"\xC3\x28\"}", defaults},
      {"empty", "", defaults},
      {"deeply nested", R"({"preset":"hell","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       equals(with([](Appearance& a) { a.preset = "hell"; }))},
      {"just under 1 MiB", R"({"preset":"hell"})" + std::string(1024 * 1024 - 17, ' '),
       equals(with([](Appearance& a) { a.preset = "hell"; }))},
      {"over 1 MiB", R"({"preset":"hell"})" + std::string(1024 * 1024 - 16, ' '), defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(parse_appearance(c.file));
  }
}

class AppearanceFile : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TN_CONFIG", folder_.path().string()); }
  void TearDown() override { set_ui_language(0); }
  std::string read_back() { return read_file(folder_ / "appearance.json").value_or("<missing>"); }
  test::TempDir folder_;
  test::ScopedEnv env_;
};

TEST_F(AppearanceFile, LoadsFromTheDataFolderAndDefaultsWithoutIt) {
  EXPECT_TRUE(load_appearance().eq(Appearance::defaults()));
  ASSERT_TRUE(write_file_atomic(folder_ / "appearance.json", R"({"preset":"hell","radius":3})"));
  EXPECT_EQ(appearance_path(), folder_ / "appearance.json");
  Appearance read = load_appearance();
  EXPECT_EQ(read.preset, "hell");
  EXPECT_EQ(read.radius, 3);
}

TEST_F(AppearanceFile, AFileOverOneMebibyteGivesAllDefaults) {
  // Starts with a complete record followed by plain spaces, so bad JSON can't be the cause: only
  // the size rules the file out.
  ASSERT_TRUE(write_file_atomic(folder_ / "appearance.json",
                                R"({"preset":"hell"})" + std::string(2 * 1024 * 1024, ' ')));
  EXPECT_TRUE(load_appearance().eq(Appearance::defaults()));
}

TEST_F(AppearanceFile, AnUnreadableFileGivesAllDefaults) {
  std::filesystem::create_directory(folder_ / "appearance.json");  // a folder in its place
  EXPECT_TRUE(load_appearance().eq(Appearance::defaults()));
}

TEST(AppearanceWriter, WritesTheFormatByteForByte) {
  Appearance a = with([](Appearance& a) {
    a.accent = {{255, 0, 18}};
    a.lang = "en";
    a.mic_dev = "Mikrofon (USB) \"A\"";
    a.mic_on = true;
    a.preset = "navy";
    a.radius = 16;
    a.scale = 1.1f;
  });
  EXPECT_EQ(appearance_json(a),
            "{\n"
            "  \"accent\": [\n"
            "    255,\n"
            "    0,\n"
            "    18\n"
            "  ],\n"
            "  \"lang\": \"en\",\n"
            "  \"mic_dev\": \"Mikrofon (USB) \\\"A\\\"\",\n"
            "  \"mic_on\": true,\n"
            "  \"preset\": \"navy\",\n"
            "  \"radius\": 16,\n"
            "  \"scale\": 1.100000023841858,\n"
            "  \"snd_on\": false,\n"
            "  \"spk_dev\": \"\"\n"
            "}");
}

// An unset accent has no key at all, rather than null or an empty array. A scale of 1 is written
// as 1.0, keeping it a fraction in the file.
TEST(AppearanceWriter, LeavesOutTheAccentWhenNoneIsSet) {
  EXPECT_EQ(appearance_json(Appearance::defaults()),
            "{\n"
            "  \"lang\": \"de\",\n"
            "  \"mic_dev\": \"\",\n"
            "  \"mic_on\": false,\n"
            "  \"preset\": \"dunkel\",\n"
            "  \"radius\": 10,\n"
            "  \"scale\": 1.0,\n"
            "  \"snd_on\": false,\n"
            "  \"spk_dev\": \"\"\n"
            "}");
}

// JSON has no NaN, so scale is written as null, which the reader turns into the default 1.0. The
// byte FF is replaced by EF BF BD, the UTF-8 form of U+FFFD; left as it is, it would make the
// reader drop the whole file, as the "not UTF-8" case shows.
TEST(AppearanceWriter, OddValuesStillGiveAReadableFile) {
  Appearance a = with([](Appearance& a) {
    a.scale = std::numeric_limits<float>::quiet_NaN();
    a.spk_dev = std::string("Lautsprecher \xFF");  // not UTF-8, as a system name may be
  });
  std::string text = appearance_json(a);
  EXPECT_NE(text.find("\"scale\": null"), std::string::npos) << text;
  Appearance back = parse_appearance(text);
  EXPECT_EQ(back.scale, 1.0f);
  EXPECT_EQ(back.spk_dev, "Lautsprecher \xEF\xBF\xBD");
}

// Covers the way through text: 0.95f is written with the digits of a double and has to narrow back
// to the very same float, because eq allows no tolerance.
TEST(AppearanceWriter, WhatIsWrittenReadsBackEqual) {
  Appearance a = with([](Appearance& a) {
    a.accent = {{9, 8, 7}};
    a.lang = "en";
    a.spk_dev = "Wiedergabe";
    a.snd_on = true;
    a.preset = "hell";
    a.radius = 0;
    a.scale = 0.95f;
  });
  EXPECT_TRUE(parse_appearance(appearance_json(a)).eq(a));
}

TEST(AppearanceEquality, EveryFieldCounts) {
  // Each entry changes one field. 1.0000001f is the next float after 1.0f, and a black accent
  // differs from none. A new field needs its own line here, or eq could leave it out unnoticed.
  const std::function<void(Appearance&)> changes[] = {
      [](Appearance& a) { a.preset = "hell"; },       [](Appearance& a) { a.lang = "en"; },
      [](Appearance& a) { a.mic_dev = "m"; },         [](Appearance& a) { a.spk_dev = "s"; },
      [](Appearance& a) { a.accent = {{0, 0, 0}}; },  [](Appearance& a) { a.scale = 1.0000001f; },
      [](Appearance& a) { a.mic_on = true; },         [](Appearance& a) { a.snd_on = true; },
      [](Appearance& a) { a.radius = 11; },
  };
  const Appearance base = Appearance::defaults();
  EXPECT_TRUE(base.eq(Appearance::defaults()));
  for (const auto& change : changes) {
    Appearance other = with(change);
    EXPECT_FALSE(base.eq(other)) << appearance_json(other);
    EXPECT_FALSE(other.eq(base));
  }
}

TEST_F(AppearanceFile, SaveStoresWritesAndAppliesAtOnce) {
  // Replaces the path from SetUp. Two folder levels are missing, so the save has to create both
  // before it can write.
  env_.set("TN_CONFIG", (folder_.path() / "neu" / "daten").string());  // a data folder that does not exist yet
  Appearance stored;
  Appearance next = with([](Appearance& a) {
    a.lang = "en";
    a.preset = "hell";
  });
  // A null context means there is no toolkit style to fill; the theme, language and title bar
  // colours are applied all the same, as the checks below show.
  save_appearance(stored, nullptr, next);
  EXPECT_TRUE(stored.eq(next));
  EXPECT_EQ(read_file(folder_.path() / "neu" / "daten" / "appearance.json"), appearance_json(next));
  EXPECT_STREQ(tr("nav.start"), "Home") << "the language switches with the save";
  EXPECT_EQ(current_theme(), theme_presets()[0].theme);
  ASSERT_TRUE(last_title_bar_colors().has_value());
  EXPECT_FALSE(last_title_bar_colors()->dark);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "neu" / "daten" / "appearance.json.tmp"));
}

TEST_F(AppearanceFile, SaveReplacesTheFileInsteadOfRewritingIt) {
  // A second name for the old file keeps the old bytes only when the new file is written aside and
  // renamed over it; writing in place would change both names (and a crash would leave half a file).
  ASSERT_TRUE(write_file_atomic(folder_ / "appearance.json", "{\"preset\":\"hell\"}"));
  std::filesystem::create_hard_link(folder_ / "appearance.json", folder_ / "old-link.json");
  Appearance stored;
  save_appearance(stored, nullptr, with([](Appearance& a) { a.preset = "navy"; }));
  EXPECT_EQ(read_file(folder_ / "old-link.json"), "{\"preset\":\"hell\"}");
  EXPECT_EQ(load_appearance().preset, "navy");
}

// save_appearance stores and applies next whether or not the file could be written, so the choice
// holds until the program ends. Index 3 of the presets is "gruen".
TEST_F(AppearanceFile, AFailedWriteKeepsTheNewSettingsForThisRun) {
  std::filesystem::create_directory(folder_ / "appearance.json");  // cannot be replaced by a file
  Appearance stored;
  Appearance next = with([](Appearance& a) {
    a.preset = "gruen";
    a.lang = "en";
  });
  save_appearance(stored, nullptr, next);
  EXPECT_TRUE(stored.eq(next));
  EXPECT_EQ(current_theme(), theme_presets()[3].theme);
  EXPECT_STREQ(tr("nav.start"), "Home");
}

}  // namespace
}  // namespace wl
