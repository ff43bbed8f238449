// The start page in headless frames on a real App record: own ID, renew, the recent drop-down, the
// idle session line and the connect buttons while a session runs.
#include <gtest/gtest.h>

#include "app/page_probe.h"
#include "app/start_page.h"
#include "crypto/identity.h"
#include "texts/texts.h"

namespace wl {
namespace {

using test::PageProbe;

// Draws the start page through PageProbe without a window and checks what a click changes. A
// widget must have been drawn before it can be hit, so most tests run `frame`, then `click`, then
// `run_clicks`, which carries out the waiting clicks. The page and the tests meet in two places:
// the `App` record and the `shared` host state, which the tests set before a frame and read after
// it.
class StartPage : public ::testing::Test, protected test::AppFixtureBase {
 protected:
  // Labels are looked up with `tr` and must match the drawn ones, so the language is fixed first.
  // All three font slots point at ImGui's first font, which must already be loaded here.
  void SetUp() override {
    set_language(Language::German);
    app = make_app();
    fonts.ui = fonts.ui_bold = fonts.head = ImGui::GetIO().Fonts->Fonts[0];
  }
  // One test ends with English set, and this keeps it from reaching later tests.
  void TearDown() override { set_language(Language::German); }
  // The lambda reads `app` and `fonts` anew on every frame, so changes made between frames show
  // up. It must not outlive the fixture.
  std::function<void()> draw() {
    return [this] { start_page(*app, fonts); };
  }
  std::unique_ptr<App> app;
  gui::Fonts fonts;
  PageProbe probe;
};

// Digits are grouped in threes from the right, so ten digits leave a single one in front. Eight
// digits are too few and show the same dashes as no ID.
TEST(ShownOwnId, GroupsOrDashes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "– – –"},
      {"12345678", "– – –"},
      {"497628420", "497 628 420"},
      {"1298814267", "1 298 814 267"},
  };
  for (auto [id, shown] : cases) EXPECT_EQ(shown_own_id(id), shown) << id;
}

TEST_F(StartPage, TheCopyButtonComesOnlyWithAnId) {
  probe.frame(draw());
  EXPECT_FALSE(probe.seen("copy-id"));
  shared->own_id.set("497628420");
  probe.frame(draw());
  EXPECT_TRUE(probe.seen("copy-id"));
  // The clipboard gets the grouped form, spaces included, not the bare digits.
  probe.click("copy-id");
  probe.run_clicks(draw());
  EXPECT_EQ(app->status_text, tr("start.copy"));
  EXPECT_STREQ(ImGui::GetClipboardText(), "497 628 420");
}

TEST_F(StartPage, TheRecentDropDownListsEightAndAChoiceFillsIdAndPassword) {
  probe.frame(draw());
  EXPECT_FALSE(probe.seen("recent"));  // an empty book: no drop-down
  for (int i = 0; i < 20; ++i) {
    std::string id = std::to_string(100000000 + i);
    app->book.entry(id).last = 1000 + static_cast<std::uint64_t>(i);  // the newest last
  }
  // Entry 19 has the highest `last` (1019) and so becomes row 0. Row 1 is entry 18, which has no
  // password.
  app->book.set_password("100000019", std::string("geheim"));
  // A leftover value, so that the test can tell a replaced password from an untouched field.
  app->connect_password = "alt";
  probe.frame(draw());
  ASSERT_TRUE(probe.seen("recent"));
  probe.click("recent");
  probe.run_clicks(draw());
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(probe.seen("recent-row-" + std::to_string(i))) << i;
  EXPECT_FALSE(probe.seen("recent-row-8"));
  probe.click("recent-row-0");
  probe.run_clicks(draw());
  EXPECT_EQ(app->connect_id, "100000019");
  EXPECT_EQ(app->connect_password, "geheim");
  // Both clicks wait in line: the row exists only once the first click has opened the list.
  probe.click("recent");
  probe.click("recent-row-1");
  probe.run_clicks(draw());
  EXPECT_EQ(app->connect_id, "100000018");
  EXPECT_EQ(app->connect_password, "");  // none stored: emptied
}

// The idle text stays German in the shared state even when the page is English, so hiding the line
// must not depend on the current language.
TEST_F(StartPage, TheIdleSessionLineIsHiddenInBothLanguages) {
  for (Language language : {Language::German, Language::English}) {
    set_language(language);
    shared->session_status.set("Keine aktive Sitzung");
    probe.frame(draw());
    EXPECT_FALSE(probe.seen("session-line"));
    shared->session_status.set("Sitzung mit Anna\nseit 5 Min.");
    probe.frame(draw());
    EXPECT_TRUE(probe.seen("session-line"));
  }
}

TEST_F(StartPage, RenewWithKeepOffLeavesTheSavedPassword) {
  ASSERT_TRUE(store_session_password(std::string("gespeich")));
  shared->session_password.set("gespeich");
  // The order matters: with `keep` on, the new password overwrites the stored one, and a later
  // pass with it off would no longer find "gespeich".
  for (bool keep : {false, true}) {
    app->keep_password = keep;
    probe.frame(draw());
    probe.click("refresh|" + std::string(tr("start.new_pw")));
    probe.run_clicks(draw());
    std::string now_shown = shared->session_password.get();
    EXPECT_NE(now_shown, "gespeich") << keep;
    EXPECT_EQ(now_shown.size(), 8u);
    EXPECT_EQ(load_session_password(), keep ? now_shown : std::string("gespeich")) << keep;
  }
}

TEST_F(StartPage, RenewIsOffWhileTheServiceAgentIsTheHost) {
  shared->agent_hosts = true;
  shared->session_password.set("agentpw1");
  probe.frame(draw());
  probe.click("refresh|" + std::string(tr("start.new_pw")));
  probe.run_clicks(draw());
  // The button was found and clicked, so the unchanged password comes from the button being off,
  // not from a missing widget.
  EXPECT_FALSE(probe.failed_click);
  EXPECT_EQ(shared->session_password.get(), "agentpw1");
  renew_session_password(*app);  // the operation refuses too, not only the button
  EXPECT_EQ(shared->session_password.get(), "agentpw1");
  shared->agent_hosts = false;
  probe.frame(draw());
  probe.click("refresh|" + std::string(tr("start.new_pw")));
  probe.run_clicks(draw());
  EXPECT_NE(shared->session_password.get(), "agentpw1");
}

TEST_F(StartPage, ConnectAndAskAreOffWhileASessionRuns) {
  for (const char* key : {"start.connect", "start.ask"}) {
    for (bool running : {true, false}) {
      app->connect_id = "12345";  // refused by the connect operation with its status text
      // Cleared on each pass, since the refusal text of the previous pass would break the next
      // check for an empty status.
      shared->viewer_status.set("");
      shared->viewer_running = running;
      probe.frame(draw());
      probe.click(tr(key));
      probe.run_clicks(draw());
      EXPECT_FALSE(probe.failed_click);
      EXPECT_EQ(shared->viewer_status.get(), running ? "" : tr("start.bad_id")) << key << " " << running;
    }
  }
}

TEST_F(StartPage, TheGameSwitchSetsTheMode) {
  probe.frame(draw());
  probe.click("game");
  probe.run_clicks(draw());
  EXPECT_TRUE(shared->game_mode.load());
  probe.click("game");
  probe.run_clicks(draw());
  EXPECT_FALSE(shared->game_mode.load());
}

// Neither entry is given a `last` time, but both names are overlong, so the limits hold whichever
// one lands in row 0.
TEST_F(StartPage, LongNamesAndControlCharactersStayInTheirRows) {
  app->book.entry("123456789").name = std::string(3000, 'W') + "\n\t";
  app->book.entry("223456789").name = "Ünïcødé 東京 " + std::string(500, 'x');
  shared->host_status.set("Bereit\nzweite Zeile " + std::string(2000, 'y'));
  probe.frame(draw());
  probe.click("recent");
  probe.run_clicks(draw());
  auto row = probe.rect("recent-row-0");
  ASSERT_TRUE(row);
  EXPECT_LT(row->y1 - row->y0, 40.0f);  // one line
  EXPECT_LE(row->x1 - row->x0, 300.0f);  // cut at the list's width
}

TEST_F(StartPage, APastedIdCountsOnlyItsDigits) {
  std::string pasted(10'000, 'x');
  // The digits sit at 0, 900 and so on up to 9000. After 9 the sequence starts again at 1, which
  // gives 12345678912, the ID that must not appear in the book.
  for (std::size_t i = 0; i < 11; ++i) pasted[i * 900] = static_cast<char>('1' + i % 9);
  app->connect_id = pasted;  // eleven digits among the junk
  app->connect();
  EXPECT_EQ(shared->viewer_status.get(), tr("start.bad_id"));
  EXPECT_EQ(find_partner(app->book.entries, "12345678912"), nullptr);
}

}  // namespace
}  // namespace wl
