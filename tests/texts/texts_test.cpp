/*
 * Tests the text table and the lookups built on it: the rows, tr and tr_fmt in both languages, and
 * the choice of language. The language is state of the whole process, so tests that depend on it
 * set it first and the fixture puts it back to 0. The global operator new and delete are replaced
 * for the test binary, which lets one test count allocations on its own thread. The last test
 * switches the language while other threads read it.
 */
#include <atomic>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "texts/texts.h"

// Counts allocations of the calling thread while a test asks for it, so "no memory growth" is exact
// and independent of the machine's load.
namespace {
// Per thread, so what other threads allocate meanwhile is left out, and off until a test marks a
// stretch.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Replaces the global operator for the whole program, so it has to keep the standard contract: a
// non-null pointer or bad_alloc. The default array and nothrow forms call it and are counted too.
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  // malloc(0) may return null, which would look like a failure here, so a request for 0 bytes asks
  // for 1.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace wl {
namespace {

class Texts : public ::testing::Test {
 protected:
  void TearDown() override { set_ui_language(0); }
};

// Counts matches that do not overlap, moving on by the length of part after each hit: "{}" in
// "a{}b{}" is found at 1 and 4, giving 2. part must not be empty, since the search would then stay
// at the same place for ever.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Accepts one dot with something on both sides, made of lower-case letters and digits; an
// underscore is allowed only after the dot. "dev.group_fav" passes, while "a_b.c" and "a.b.c"
// fail, the second because only the first dot has the index dot.
bool is_dotted_key(std::string_view key) {
  auto dot = key.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > dot && c == '_') || i == dot;
    if (!ok) return false;
  }
  return true;
}

TEST_F(Texts, TableHasEveryRowOnceWithBothLanguagesAndAtMostOnePlaceholder) {
  auto table = text_table();
  ASSERT_EQ(table.size(), 322u);
  std::set<std::string_view> keys;
  std::vector<std::string_view> with_placeholder;
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.key));
    EXPECT_TRUE(is_dotted_key(row.key));
    EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key";
    EXPECT_FALSE(row.de.empty());
    EXPECT_FALSE(row.en.empty());
    EXPECT_LE(count_of(row.de, "{}"), 1u);
    EXPECT_LE(count_of(row.en, "{}"), 1u);
    EXPECT_EQ(count_of(row.de, "{}"), count_of(row.en, "{}")) << "both languages take the value";
    if (count_of(row.de, "{}")) with_placeholder.push_back(row.key);
    // The table's literals end in a zero byte, which is what lets `tr` hand them out as they are.
    EXPECT_EQ(row.de.data()[row.de.size()], '\0');
    EXPECT_EQ(row.en.data()[row.en.size()], '\0');
  }
  // Vectors compare in order, so this list follows the table's row order, and a row that gains or
  // loses its placeholder has to be changed here as well.
  EXPECT_EQ(with_placeholder,
            (std::vector<std::string_view>{"friends.pending", "dev.count", "dep.arrived", "dep.left",
                                           "dep.used_unlimited", "dep.copy_failed", "setup.done", "pwask.title", "link.control",
                                           "set.install_here", "set.install_other", "sess.drop_sent", "acc.hello",
                                           "acc.count"}));
  EXPECT_EQ(table.front().key, "nav.start");
  EXPECT_EQ(table.back().key, "host.mac_permissions");
}

TEST_F(Texts, OnlyEscapeTipHasALineBreak) {
  for (const auto& row : text_table()) {
    bool breaks = row.de.find('\n') != std::string_view::npos || row.en.find('\n') != std::string_view::npos;
    // Compares both ways: the one key must have a break in at least one language, and every other
    // row must have none.
    EXPECT_EQ(breaks, row.key == "sess.escape_tip") << row.key;
  }
}

struct Lookup {
  const char* key;
  const char* german;
  const char* english;
};

TEST_F(Texts, LooksUpRowsInTheChosenLanguage) {
  const Lookup cases[] = {
      {"nav.start", "Start", "Home"},
      {"nav.devices", "Geräte", "Devices"},
      {"nav.meet", "Meet", "Meet"},
      {"hdr.search", "Suchen und verbinden", "Search and connect"},
      {"st.connecting", "Verbinde …", "Connecting …"},
      {"net.no_relay", "Offline - Relay nicht erreichbar", "Offline - relay unreachable"},
      {"start.nosession", "Keine aktive Sitzung", "No active session"},
      {"dev.group_fav", "Favoriten", "Favourites"},
      {"dev.group_online", "Online", "Online"},
      {"sess.drop_none", "Keine aktive Sitzung – Datei nicht gesendet", "No active session – file not sent"},
      {"acc.title", "Korbeth-Konto", "Korbeth account"},
      {"sess.window", "Wendloop - Sitzung", "Wendloop - session"},
      {"dev.add_id", "Wendloop-ID", "Wendloop ID"},
      {"meet.window", "Wendloop Meet", "Wendloop Meet"},
      {"sess.escape_tip",
       "Einmal drücken gibt Maus und Tastatur wieder an diesen PC zurück.\nDreimal schnell hintereinander beendet "
       "die Sitzung.",
       "Press once to hand mouse and keyboard back to this PC.\nThree times quickly ends the session."},
  };
  for (const auto& c : cases) {
    set_ui_language(0);
    EXPECT_STREQ(tr(c.key), c.german) << c.key;
    set_ui_language(1);
    EXPECT_STREQ(tr(c.key), c.english) << c.key;
  }
}

TEST_F(Texts, OnlyTheByteOneMeansEnglish) {
  const std::pair<std::uint8_t, const char*> cases[] = {{0, "Start"}, {1, "Home"}, {2, "Start"}, {255, "Start"}};
  for (auto [byte, text] : cases) {
    set_ui_language(byte);
    EXPECT_STREQ(tr("nav.start"), text) << int(byte);
  }
}

TEST_F(Texts, ProductWordNeverReachesTheScreen) {
  std::size_t renamed_rows = 0;
  for (std::uint8_t language : {0, 1}) {
    set_ui_language(language);
    for (const auto& row : text_table()) {
      std::string_view shown = tr(row.key);
      EXPECT_EQ(shown.find("Tarnovelle"), std::string_view::npos) << row.key;
      std::string_view raw = language == 1 ? row.en : row.de;
      if (raw.find("Tarnovelle") == std::string_view::npos) {
        EXPECT_EQ(shown.data(), raw.data()) << "a text without the product word is handed out as it is";
      } else {
        EXPECT_EQ(count_of(shown, "Wendloop"), count_of(raw, "Tarnovelle")) << row.key;
        // The product word has ten bytes and its replacement eight, so each occurrence shortens
        // the text by two.
        EXPECT_EQ(shown.size(), raw.size() - 2 * count_of(raw, "Tarnovelle"));
        ++renamed_rows;
      }
    }
  }
  EXPECT_EQ(renamed_rows, 2u * 16u);
}

TEST_F(Texts, UnknownKeysComeBackAsTheyAre) {
  const char* cases[] = {"no.such_key", "NAV.START", "Nav.start", "nav.start ", "nav.star", "x"};
  for (const char* key : cases) EXPECT_STREQ(tr(key), key);
  EXPECT_STREQ(tr(""), "");
  std::string transient = "made.up_key";
  // first must not point into transient, whose bytes are overwritten next. The later lookup of the
  // same key compares pointers, so it has to return the very copy that was kept.
  const char* first = tr(transient);
  transient.assign("overwritten");
  EXPECT_STREQ(first, "made.up_key") << "the text outlives the caller's key";
  EXPECT_EQ(tr("made.up_key"), first) << "kept once, not once per call";
}

TEST_F(Texts, FormatFillsTheFirstPlaceholder) {
  struct Case {
    std::uint8_t language;
    const char* key;
    const char* value;
    const char* expected;
  };
  // An empty value still removes the placeholder, a text without one ignores the value, and a
  // value of "{}" is not filled again.
  const Case cases[] = {
      {0, "dev.count", "3", "3 Geräte"},
      {1, "dev.count", "3", "3 devices"},
      {0, "dev.count", "", " Geräte"},
      {0, "nav.start", "anything", "Start"},
      {0, "pwask.title", "{}", "Mit {} verbinden"},
      {0, "setup.done", "Anna", "Fertig – die Installation läuft. Anna sieht dieses Gerät jetzt in seiner Liste."},
      {0, "a{}b{}", "V", "aVb{}"},  // an unknown key is its own text; only the first gap is filled
      {1, "link.control", "123 456 789", "Connecting to 123 456 789 - please allow it on the other machine"},
  };
  for (const auto& c : cases) {
    set_ui_language(c.language);
    EXPECT_EQ(tr_fmt(c.key, c.value), c.expected) << c.key;
  }
}

TEST_F(Texts, LanguageFollowsTheAppearanceText) {
  const std::pair<const char*, std::uint8_t> cases[] = {
      {"en", 1}, {"en-GB", 1}, {"english", 1}, {"de", 0}, {"EN", 0}, {"En", 0}, {"e", 0}, {"", 0}, {"fr", 0}, {" en", 0}};
  for (auto [lang, expected] : cases) {
    // Starts from the opposite language, so a call that changed nothing would fail.
    set_ui_language(expected == 1 ? 0 : 1);
    set_ui_language_from(lang);
    EXPECT_EQ(ui_language(), expected) << '"' << lang << '"';
  }
}

TEST_F(Texts, AMillionLookupsAllocateNothingOnceWarm) {
  const char* keys[] = {"nav.start", "sess.window", "never.seen_key", "host.mac_permissions", "acc.count"};
  for (std::uint8_t language : {0, 1}) {
    // Warm-up: each key is looked up in both languages before counting, because the unknown key is
    // stored on its first use.
    set_ui_language(language);
    for (const char* key : keys) (void)tr(key);
  }
  std::size_t total_length = 0;
  counting = true;
  allocations = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    // The language alternates with i and the key repeats after five, so ten steps cover every key
    // in both languages.
    set_ui_language(static_cast<std::uint8_t>(i & 1));
    total_length += std::char_traits<char>::length(tr(keys[i % 5]));
  }
  counting = false;
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(total_length, 0u);
}

TEST_F(Texts, ReadersOnOtherThreadsSeeOneLanguageOrTheOther) {
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // The readers hold references to stop and odd, so both must outlive them; the joins below see
    // to that.
    readers.emplace_back([&] {
      while (!stop) {
        std::string_view text = tr("sess.window");
        if (text != "Wendloop - Sitzung" && text != "Wendloop - session") ++odd;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) set_ui_language(static_cast<std::uint8_t>(i & 1));
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(odd, 0);
}

}  // namespace
}  // namespace wl
