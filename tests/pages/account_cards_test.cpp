// The account card and the setup-link cards on a real App record in headless frames, against the
// loopback web service in contract mode (scripted where a table needs it). Clicks go to the rectangles
// the shared buttons report.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>
#include <map>

#include "account/session.h"
#include "app/app_test_support.h"
#include "app/widgets.h"
#include "pages/account_page.h"
#include "pages/card_frame.h"
#include "pages/setup_cards.h"
#include "support/relay/loop_thread.h"
#include "support/webservice/fake_web_service.h"
#include "texts/texts.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::WebReply;

// Draws the account and setup cards in headless ImGui frames and operates them through simulated
// mouse and keyboard input. A widget observer records the rectangle of each reported widget by
// name, and click() aims at those, so a card must have been drawn before it can be clicked. Clicks
// may start background workers, which raise account_busy; tests wait with idle() before they take
// an outcome or count requests. The loopback web service records what was sent, so a test can also
// show that nothing was.
class CardFrames : public testing::Test, protected test::AppFixtureBase {
 protected:
  CardFrames() {
    folders.env.set("TN_ALLOW_INSECURE_RELAY", "1");
    // This is the client's time-out in seconds; it is what ends the hanging sync in
    // SyncNowIsDisabledWhileASyncHangs.
    folders.env.set("TN_WEB_FRIST_SEK", "3");
    folders.env.unset("TN_RELAY_CA");
    shared->relay_url = web.relay_url();
    web.add_account("anna", "geheim");
    set_language(Language::German);
    ImGuiIO& io = ImGui::GetIO();
    // Makes index 13 of KeysDown count as Enter, which the password field test relies on.
    io.KeyMap[ImGuiKey_Enter] = 13;
    set_widget_observer([this](std::string_view name, WidgetRect rect) { rects[std::string(name)] = rect; });
    app = make_app();
  }
  // The observer captures this, so it is removed before the members go. The wait then keeps the
  // web service and the app alive until a running worker has lowered the flag, for at most 30
  // seconds.
  ~CardFrames() override {
    set_widget_observer({});
    eventually([&] { return !app->account_busy->load(); }, 30s);
  }

  // One frame of the card inside a window that fills the display.
  void draw(const std::function<void()>& card) {
    // The map describes the latest frame alone, so a widget that is no longer drawn cannot be
    // clicked by its old place.
    rects.clear();
    test::draw_card_frame(card);
  }
  void account_card() { draw([&] { account_page(*app, Rgba{80, 140, 255, 255}, Rgba{128, 128, 128, 255}); }); }
  void status_card() { draw([&] { setup_status_card(*app, frame, Rgba{80, 140, 255, 255}, Rgba{128, 128, 128, 255}); }); }
  void form_card() { draw([&] { setup_link_form(*app, Rgba{80, 140, 255, 255}, Rgba{128, 128, 128, 255}); }); }

  // Hover, press and release over the named widget, one frame each.
  void click(const std::string& name, const std::function<void()>& card) {
    // A failed ASSERT leaves just this helper; the calling test carries on.
    ASSERT_TRUE(rects.count(name)) << name;
    // Copied, because each card() call below clears the map and fills it anew.
    WidgetRect r = rects[name];
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    card();
    io.MouseDown[0] = true;
    card();
    io.MouseDown[0] = false;
    card();
    // Moves the pointer off the display so that later frames hover nothing.
    io.MousePos = ImVec2(-1, -1);
  }

  // Signs in without a web request: the token comes straight from the fake service, and the
  // session goes through the file and back as load_session() reads it. Tests can therefore still
  // expect a request count of zero. The last field, 0, stands for never synchronised.
  void sign_in_as_anna() {
    Session session{"anna", web.issue_token("anna"), 0};
    ASSERT_TRUE(save_session(session));
    app->account = load_session();
    ASSERT_TRUE(app->account);
  }
  bool idle() { return eventually([&] { return !app->account_busy->load(); }, 30s); }
  std::size_t requests(const std::string& tail) { return web.requests_to(web.path(tail)).size(); }

  // Declared before app, so it is destroyed after it.
  test::FakeWebService web;
  std::unique_ptr<App> app;
  std::map<std::string, WidgetRect> rects;
};

TEST_F(CardFrames, BlankInputIsRefusedBeforeAnyRequestAndEmptiesThePassword) {
  // The third name is a lone EM SPACE in UTF-8, so blank covers Unicode white space too. The
  // password is set again in each round because every refusal empties it.
  for (std::string user : {"", "   ", "\xE2\x80\x83"}) {
    app->account_user = user;
    app->account_password = "geheim";
    EXPECT_FALSE(start_sign_in(*app));
    EXPECT_EQ(app->account_status, "Benutzername und Passwort eingeben.");
    EXPECT_EQ(app->account_password, "");
  }
  // The last refusal in the loop emptied the password, so now that is the one thing missing.
  app->account_user = "anna";
  EXPECT_FALSE(start_sign_in(*app));  // no password
  EXPECT_EQ(web.requests().size(), 0u);
}

TEST_F(CardFrames, SignInButtonThenASecondClickFindsThePasswordEmpty) {
  // The delay of 800 ms keeps the first login running while the second click is made.
  web.script(web.path("/account/login"), WebReply{.status = 200, .body = R"({"token":"t","username":"anna"})",
                                                  .delay = 800ms});
  account_card();
  app->account_user = "  anna ";
  app->account_password = "geheim";
  click("Anmelden", [&] { account_card(); });
  EXPECT_EQ(app->account_status, "Melde an …");
  EXPECT_EQ(app->account_password, "");
  EXPECT_TRUE(app->account_busy->load());
  // The button still reacts while the login runs, but the first click emptied the password, so the
  // input check refuses. One recorded request at the end confirms that no second login was sent.
  click("Anmelden", [&] { account_card(); });
  EXPECT_EQ(app->account_status, "Benutzername und Passwort eingeben.");
  ASSERT_TRUE(idle());
  auto outcome = take_outcome(app->account_result);  // the running login completed all the same
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->value, (AccountOutcome{AccountOutcome::LoggedIn{"anna"}}.value));
  auto sent = web.requests_to(web.path("/account/login"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("username":"anna")"), std::string::npos) << sent[0].body;
}

TEST_F(CardFrames, EnterInThePasswordFieldSignsInLikeTheButton) {
  account_card();
  app->account_user = "anna";
  // Click into the password field, type, then press Enter.
  ImGuiIO& io = ImGui::GetIO();
  // The click gives the field the keyboard focus. Each later input step needs a frame of its own:
  // queued characters are taken in by the next frame, and Enter must be seen going down and then
  // up.
  click("account.password", [&] { account_card(); });
  io.AddInputCharactersUTF8("geheim");
  account_card();
  io.KeysDown[13] = true;
  account_card();
  io.KeysDown[13] = false;
  account_card();
  EXPECT_EQ(app->account_status, "Melde an …");
  EXPECT_EQ(app->account_password, "");
  ASSERT_TRUE(idle());
  auto outcome = take_outcome(app->account_result);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<AccountOutcome::LoggedIn>(outcome->value));
}

// The session holds seconds while now is in milliseconds. 300 seconds back gives 5 minutes, 3 *
// 3600 gives 3 hours, and a stored 0 means no sync yet.
TEST_F(CardFrames, LastSyncTextInBothLanguages) {
  const std::int64_t now = 1'700'000'000'000;
  set_language(Language::German);
  EXPECT_EQ(last_sync_text(Session{"anna", "t", 0}, now), "noch nie");
  EXPECT_EQ(last_sync_text(Session{"anna", "t", 1'700'000'000 - 300}, now), "vor 5 Min.");
  set_language(Language::English);
  EXPECT_EQ(last_sync_text(Session{"anna", "t", 0}, now), "never");
  EXPECT_EQ(last_sync_text(Session{"anna", "t", 1'700'000'000 - 3 * 3600}, now), "vor 3 Std.");
  // The language outlives the test, and AccountScope below expects German texts without a fixture
  // that sets them.
  set_language(Language::German);
}

TEST_F(CardFrames, SyncNowIsDisabledWhileASyncHangs) {
  sign_in_as_anna();
  web.script(web.path("/account/data"), WebReply{.status = 200, .hang = true});
  account_card();
  click("Jetzt abgleichen", [&] { account_card(); });
  EXPECT_EQ(app->account_status, "Gleiche ab …");
  // The worker sends from the background, so the request may arrive some time after the click
  // returns.
  ASSERT_TRUE(eventually([&] { return requests("/account/data") == 1; }));
  click("Jetzt abgleichen", [&] { account_card(); });  // greyed out: nothing starts
  EXPECT_TRUE(app->account_busy->load());
  ASSERT_TRUE(idle());  // the client's time-out ends the hang
  click("Jetzt abgleichen", [&] { account_card(); });
  // A total of 2 shows that the click on the greyed-out button sent nothing. The destructor waits
  // for this last sync.
  EXPECT_TRUE(eventually([&] { return requests("/account/data") == 2; }));
}

TEST_F(CardFrames, SignOutDeletesOnlyTheSessionFile) {
  sign_in_as_anna();
  app->book.entry("111222333").name = "Büro";
  // Saved first, so that the reload below reads the list from disk and proves that signing out
  // left the file alone. The request count of zero shows that signing out is purely local.
  app->book.save();
  account_card();
  click("Abmelden", [&] { account_card(); });
  EXPECT_FALSE(app->account);
  EXPECT_FALSE(std::filesystem::exists(session_path()));
  EXPECT_EQ(app->account_status, "Abgemeldet. Die Geräteliste bleibt auf diesem PC.");
  EXPECT_EQ(Book::load().entries.size(), 1u);
  EXPECT_EQ(web.requests().size(), 0u);
}

TEST_F(CardFrames, CountsLiveEntriesOnly) {
  Book book;
  for (std::string id : {"111111111", "222222222", "333333333", "444444444", "555555555"}) {
    Partner partner;
    partner.id = id;
    book.entries.push_back(partner);
  }
  // A deleted entry stays in the list with a mark, so the size is still 5 while the live count is
  // 4.
  book.entries[2].deleted = true;
  EXPECT_EQ(live_entry_count(book), 4u);
}

// The first argument outranks the second: with false and true the text reports the unreachable
// relay. Of the three cases, just the one with both true is accented.
TEST(AccountScope, ThreeCases) {
  EXPECT_EQ(account_scope(true, true).text, "mit Konto – auf allen Geräten");
  EXPECT_TRUE(account_scope(true, true).accent);
  EXPECT_EQ(account_scope(true, false).text, "ohne Konto – nur dieses Gerät");
  EXPECT_FALSE(account_scope(true, false).accent);
  EXPECT_EQ(account_scope(false, true).text, "Relay nicht erreicht");
  EXPECT_FALSE(account_scope(false, true).accent);
}

// --- setup-link cards ---

TEST_F(CardFrames, SignedOutNeedLoginCardLeadsToTheAccountPage) {
  // Starts on another page so that the jump to the account page is visible.
  app->settings_page = SettingsPage::Deploy;
  auto card = [&] { draw([&] { setup_need_login_card(*app, Rgba{}); }); };
  card();
  click("Zum Konto", card);
  EXPECT_EQ(app->settings_page, SettingsPage::Account);
  EXPECT_FALSE(refresh_setup_inbox(*app));
  EXPECT_FALSE(start_setup_link(*app));
  EXPECT_EQ(web.requests().size(), 0u);
}

TEST_F(CardFrames, FormSendsTrimmedFieldsAndTheUnlimitedBox) {
  sign_in_as_anna();
  app->setup_password = "   ";
  form_card();
  click("Link erzeugen", [&] { form_card(); });  // blank password: disabled
  // Called directly too, since the disabled button shows nothing about the function's own check of
  // the password.
  EXPECT_FALSE(start_setup_link(*app));
  EXPECT_EQ(requests("/setup/create"), 0u);

  app->setup_max_uses = 7;
  form_card();
  click("ohne Limit", [&] { form_card(); });
  // Zero is the value for no limit, both in the form and in the request body below.
  EXPECT_EQ(app->setup_max_uses, 0u);
  form_card();  // the box moves once the number gives way to the sign
  click("ohne Limit", [&] { form_card(); });
  EXPECT_EQ(app->setup_max_uses, 1u);  // unticked gives 1, not the earlier 7
  form_card();
  // Ticks the box again, so that the request carries max_uses 0 and not 1.
  click("ohne Limit", [&] { form_card(); });

  app->setup_password = "  neu-pw1 ";
  app->setup_name_hint = " Wohnzimmer ";
  form_card();
  click("Link erzeugen", [&] { form_card(); });
  ASSERT_TRUE(idle());
  auto sent = web.requests_to(web.path("/setup/create"));
  ASSERT_EQ(sent.size(), 1u);
  auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["password"], "neu-pw1");
  EXPECT_EQ(body["name_hint"], "Wohnzimmer");
  EXPECT_EQ(body["max_uses"], 0);
  EXPECT_EQ(app->setup_password, "  neu-pw1 ");  // the form keeps its contents
  EXPECT_TRUE(take_outcome(app->setup_result));
}

TEST_F(CardFrames, CreateButtonReadsMakingWhileAnyAccountWorkerRuns) {
  sign_in_as_anna();
  // Raised by hand in place of a real worker. It must be lowered again before the test ends, or
  // the destructor waits its full 30 seconds.
  app->account_busy->store(true);
  form_card();
  // Widgets are recorded under their label, so the changed caption appears as a new key and the
  // old one is gone.
  EXPECT_TRUE(rects.count("Erzeuge …"));
  EXPECT_FALSE(rects.count("Link erzeugen"));
  click("Erzeuge …", [&] { form_card(); });
  EXPECT_EQ(requests("/setup/create"), 0u);
  app->account_busy->store(false);
  form_card();
  EXPECT_TRUE(rects.count("Link erzeugen"));
}

TEST_F(CardFrames, PendingRowTexts) {
  struct Case {
    SetupPending link;
    std::string de, en;
  };
  // The last two numbers are the allowed and the used set-ups. With 3 and 1 there are 2 left; with
  // 3 and 4 the rest stops at 0 and does not go negative. A limit of 1 adds no count, and a limit
  // of 0 reads as unlimited with the number used.
  const Case cases[] = {
      {{"ABC123", "", 0, 1, 0}, "ABC123 - wartet auf das andere Gerät", "ABC123 - waiting for the other device"},
      {{"ABC123", "Küche", 0, 3, 1}, "Küche (ABC123) - wartet auf das andere Gerät (noch 2 (1 von 3) frei)",
       "Küche (ABC123) - waiting for the other device (2 (1 von 3) left)"},
      {{"ABC123", "", 0, 3, 4}, "ABC123 - wartet auf das andere Gerät (noch 0 (4 von 3) frei)",
       "ABC123 - waiting for the other device (0 (4 von 3) left)"},
      {{"ABC123", "", 0, 0, 2}, "ABC123 - wartet auf das andere Gerät (ohne Limit, 2 eingerichtet)",
       "ABC123 - waiting for the other device (no limit, 2 set up)"},
  };
  for (const auto& c : cases) {
    set_language(Language::German);
    EXPECT_EQ(pending_setup_text(c.link), c.de);
    set_language(Language::English);
    EXPECT_EQ(pending_setup_text(c.link), c.en);
  }
  set_language(Language::German);
}

TEST_F(CardFrames, InboxOnlyWhileShownEveryFiveSecondsNeverWhileBusy) {
  sign_in_as_anna();
  status_card();  // due at once after the start
  ASSERT_TRUE(idle());
  EXPECT_EQ(requests("/setup/inbox"), 1u);
  // The card asks for a repaint after 5 seconds, so that the next inbox request comes due without
  // any user input.
  EXPECT_EQ(frame.repaint_delays.back(), std::chrono::milliseconds(5000));
  clock.advance(4s);
  status_card();
  ASSERT_TRUE(idle());
  EXPECT_EQ(requests("/setup/inbox"), 1u);
  // Now exactly 5 seconds have passed and a request is due, but the busy flag holds it back.
  clock.advance(1s);
  app->account_busy->store(true);  // another account worker runs
  status_card();
  EXPECT_EQ(requests("/setup/inbox"), 1u);
  app->account_busy->store(false);
  clock.advance(20s);  // not shown meanwhile: nothing asked
  EXPECT_EQ(requests("/setup/inbox"), 1u);
  status_card();
  ASSERT_TRUE(idle());
  // The 20 seconds span several intervals, yet drawing the card again makes one request; missed
  // ones are not made up.
  EXPECT_EQ(requests("/setup/inbox"), 2u);
}

TEST_F(CardFrames, RevokeAsksTheInboxTheNextFrameAndManyRowsDraw) {
  sign_in_as_anna();
  status_card();
  ASSERT_TRUE(idle());
  take_outcome(app->setup_result);
  // Fills both lists with 1000 rows whose texts hold control characters, line breaks and an escape
  // sequence, which the card has to draw.
  for (int i = 0; i < 1000; ++i) {
    app->setup_pending.push_back({"C\x01" "D" + std::to_string(i), "Na\nme\t" + std::to_string(i), 0, 1, 0});
    // The literal is split because a hex escape takes every hex digit that follows, so an unsplit
    // D would become part of it. The same goes for the C after \x9C below.
    app->setup_claimed.push_back({std::to_string(100000000 + i), "Ge\x1b[2Jrät", "pw\r", 0});
  }
  status_card();
  // Rectangles are kept one per name, so equal buttons in many rows would overwrite each other. A
  // single pending row makes the target clear.
  app->setup_pending.resize(1);
  app->setup_pending[0].code = "ZUR\xC3\x9C" "CK";
  status_card();
  click(std::string("copy|") + tr("dep.copy"), [&] { status_card(); });
  EXPECT_EQ(app->setup_message, "Link in der Zwischenablage.");
  const std::string trash = std::string("trash|") + tr("dep.revoke_tip");
  click(trash, [&] { status_card(); });
  status_card();  // the next frame
  ASSERT_TRUE(eventually([&] { return requests("/setup/revoke") == 1; }));
  ASSERT_TRUE(idle());
  // The clock has not moved since the first inbox request, so the second one cannot come from the
  // 5-second interval.
  EXPECT_EQ(requests("/setup/inbox"), 2u);  // asked again at once, without waiting 5 s
  auto revoked = web.requests_to(web.path("/setup/revoke"));
  // The code with its umlaut reaches the request body as plain UTF-8 bytes, not as a JSON escape.
  EXPECT_NE(revoked[0].body.find("ZUR\xC3\x9C" "CK"), std::string::npos);
}

}  // namespace
}  // namespace wl
