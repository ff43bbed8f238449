// The friends page, the page dispatch and the start page's friends cards in headless frames: clicks
// and keys go through the toolkit's input, results are read from the App record, the book, the
// recorded relay and the draw lists (colours and boxes, never glyphs).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <thread>

#include "app/app_test_support.h"
#include "app/widgets.h"
#include "freunde/friend_error.h"
#include "freunde/friends_fixture.h"
#include "freunde/friends_page.h"
#include "freunde/friends_state.h"
#include "meet/meet_api.h"
#include "partners/book.h"
#include "support/meetserver/meet_server.h"
#include "texts/texts.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
// Index into io.KeysDown that SetUp maps to ImGuiKey_Enter. press_enter() sets the same slot, so
// the mapping and the key press must share this constant.
constexpr int kEnterKey = 13;

Freund friend_with(std::string tnid, std::string name, bool online) {
  Freund f;
  f.tnid = std::move(tnid);
  f.name = std::move(name);
  f.online = online;
  return f;
}

Anfrage incoming(std::string tnid, std::string name) {
  Anfrage a;
  a.tnid = std::move(tnid);
  a.name = std::move(name);
  a.richtung = RequestDirection::eingehend;
  return a;
}

// Packs a theme colour the way ImGui packs vertex colours, so boxes_of() can compare with plain
// equality.
ImU32 u32(Rgba c) { return ImGui::GetColorU32(to_imgui_color(c)); }

class FriendsFrames : public ::testing::Test, protected test::AppFixtureBase {
 protected:
  // Anti-aliasing has to be off before the first frame: its fringe puts transparent vertices
  // between the coloured ones, which would split one filled shape into many runs in boxes_of().
  void SetUp() override {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    ImGuiStyle& style = ImGui::GetStyle();
    style.AntiAliasedFill = false;
    style.AntiAliasedLines = false;
    app = make_app();
    test::start_recorded_friends(app->friends, std::nullopt, loop_clock, relay, started, "PC");
    app->page = Page::Friends;
  }
  // Replaces the whole book under the friends state's own access and saves it as well, so a test
  // can check either the book in memory or the one Buch::load() reads.
  void set_book(const Buch& book) {
    app->friends->with_book([&](Buch& b) {
      b = book;
      b.save();
    });
  }
  // Draws one complete frame in a window of fixed place and size, so a box measured after one
  // frame can still be clicked in a later one. The draw lists stay readable until the next frame
  // begins.
  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, 780));
    ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw_page(*app, this->frame_);
    ImGui::End();
    ImGui::Render();
    frame_.next_frame();
  }
  // Bounding boxes of consecutive vertex runs of one colour, in all windows, top to bottom.
  static std::vector<ImRect> boxes_of(ImU32 colour) {
    std::vector<ImRect> boxes;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      // A window not drawn in this frame still holds its old vertices, which would count as
      // visible boxes.
      if (!window->Active) continue;
      const auto& vertices = window->DrawList->VtxBuffer;
      // Starts at -2 so that vertex 0 opens a new box: 0 differs from -2 + 1. With -1 it would
      // pass for a continuation and boxes.back() would be called on an empty vector.
      int last = -2;
      for (int i = 0; i < vertices.Size; ++i) {
        if (vertices[i].col != colour) continue;
        // Only an index gap starts a new box, so two shapes of one colour drawn directly after
        // each other in the same window come out as a single box.
        if (i != last + 1) boxes.emplace_back(vertices[i].pos, vertices[i].pos);
        boxes.back().Add(vertices[i].pos);
        last = i;
      }
    }
    std::stable_sort(boxes.begin(), boxes.end(), [](const ImRect& a, const ImRect& b) {
      // Tops up to 2 points apart count as one row: boxes at y 100 and 101.5 are ordered by x,
      // boxes at 100 and 140 by y. Tests rely on this when they take index 1 for the second card
      // or row.
      if (std::abs(a.Min.y - b.Min.y) > 2) return a.Min.y < b.Min.y;
      return a.Min.x < b.Min.x;
    });
    return boxes;
  }
  // The buttons with that label, enabled or disabled, found by their colour and exact size.
  static std::vector<ImRect> buttons(std::string_view label, bool enabled = true) {
    // This is the resting colour. A hovered or pressed button is filled differently and is not
    // found, so the mouse must be away from it when the boxes are read.
    ImU32 colour = ImGui::GetColorU32(ImGuiCol_Button, enabled ? 1.0f : ImGui::GetStyle().DisabledAlpha);
    std::vector<ImRect> found;
    for (const ImRect& box : boxes_of(colour)) {
      // The label is recognised by its width alone, to within half a point; a second label of
      // equal width would be returned too.
      if (std::abs(box.GetWidth() - button_width(label)) < 0.5f &&
          std::abs(box.GetHeight() - ImGui::GetFrameHeight()) < 0.5f) {
        found.push_back(box);
      }
    }
    return found;
  }
  // Hover, press and release each get their own frame because ImGui derives clicks from the change
  // between frames, and a button normally fires on release over the item that was pressed.
  void click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    // Moves the mouse to ImGui's "no mouse" position and draws once more, so that no button is
    // left in its hover colour for the next buttons() call.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
  }
  // The second frame sees the key released; without it a later press would look like a key still
  // held down.
  void press_enter() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[kEnterKey] = true;
    frame();
    io.KeysDown[kEnterKey] = false;
    frame();
  }
  // Draws until the condition holds, giving up after 3000 rounds of at least 10 ms, about 30
  // seconds or more. The condition is evaluated repeatedly and once more at the end, so it must
  // not have side effects.
  bool frames_until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      frame();
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  // Queued worker threads do their work here, which lets a test look at the state before and after
  // the relay is called.
  void run_workers() { started.run_all(); }

  // The frame() method above hides the base member of the same name; this reference keeps that
  // member reachable.
  test::FakeFrame& frame_ = AppFixtureBase::frame;
  // Declaration order matters: the relay is built from this clock, and the app, declared last, is
  // destroyed before the clock, relay and thread queue it was started with.
  test::SteppedClock loop_clock;
  test::RecordedRelay relay{loop_clock};
  test::QueuedThreads started;
  std::unique_ptr<App> app;
};

TEST_F(FriendsFrames, AcceptInTheSecondCardAcceptsTheSecondRequest) {
  Buch book;
  book.anfragen = {incoming("311111111", "Ada"), incoming("322222222", "Bo")};
  set_book(book);
  frame();
  auto accept = buttons("Annehmen");
  auto decline = buttons("Ablehnen");
  ASSERT_EQ(accept.size(), 2u);
  ASSERT_EQ(decline.size(), 2u);
  EXPECT_LT(accept[0].Max.x, decline[0].Min.x);  // "Annehmen" stands left of "Ablehnen"
  click(accept[1].GetCenter());
  // The book and the notice have already changed here, although the worker has not run yet.
  Buch after = app->friends->book();
  ASSERT_EQ(after.freunde.size(), 1u);
  EXPECT_EQ(after.freunde[0].name, "Bo");
  ASSERT_EQ(after.anfragen.size(), 1u);
  EXPECT_EQ(after.anfragen[0].name, "Ada");
  EXPECT_EQ(app->friends_notice, "Bo ist jetzt dein Freund.");
  run_workers();
  ASSERT_EQ(relay.calls().size(), 1u);
  // The request names the asker from the clicked card, not the first one in the list.
  EXPECT_EQ(relay.calls()[0].body["von"], "322222222");
  frame();  // the worker's event replaces the notice
  EXPECT_EQ(app->friends_notice, "Bo ist jetzt dein Freund.");
}

TEST_F(FriendsFrames, EnterSendsOnlyWhenTheFieldLosesFocus) {
  frame();
  // The field: the one 190-point frame in the input colour.
  std::vector<ImRect> fields;
  for (const ImRect& box : boxes_of(ImGui::GetColorU32(ImGuiCol_FrameBg))) {
    if (std::abs(box.GetWidth() - 190.0f) < 0.5f) fields.push_back(box);
  }
  ASSERT_EQ(fields.size(), 1u);
  // Enter while the field is not active sends nothing.
  app->friends_input = "888888888";
  press_enter();
  EXPECT_TRUE(app->friends_notice.empty());
  EXPECT_TRUE(app->friends->book().anfragen.empty());

  // Emptied first so that the field holds just the typed characters afterwards.
  app->friends_input.clear();
  click(fields[0].GetCenter());
  ImGui::GetIO().AddInputCharactersUTF8("777 777 777");
  frame();
  EXPECT_EQ(app->friends_input, "777 777 777");
  press_enter();
  EXPECT_EQ(app->friends_notice, "Anfrage an 777 777 777 unterwegs - sie gilt erst, wenn er zustimmt.");
  EXPECT_TRUE(app->friends_input.empty());
  ASSERT_EQ(app->friends->book().anfragen.size(), 1u);

  // A refusal keeps the text; the button sends like Enter.
  app->friends_input = "777777777";
  frame();
  click(buttons("Anfrage senden").at(0).GetCenter());
  // The earlier request is still in the book, and the ID typed without spaces counts as the same
  // one as "777 777 777".
  EXPECT_EQ(app->friends_notice, friend_error_text(FriendError::AlreadyAsked));
  EXPECT_EQ(app->friends_input, "777777777");
  // Several events in one frame: the last wins, kind 0 leaves it.
  app->friends->results()->push({1, "A"});
  app->friends->results()->push({5, "B"});
  app->friends->results()->push({0, "", 1, 1});
  frame();
  EXPECT_EQ(app->friends_notice, "B entfernt.");
}

TEST_F(FriendsFrames, RemoteMaintenanceOnlyOnlineWithIdAndItConnects) {
  Buch book;
  // One friend per case: online with an ID, offline with an ID, online without an ID. Just the
  // first may be controlled, hence one enabled and two disabled buttons below, while all three can
  // be removed. The third name carries printf conversions and ImGui's "##" marker, so it must be
  // drawn as plain text.
  book.freunde = {friend_with("497628420", "Online", true), friend_with("498000000", "Offline", false),
                  friend_with("", "%s%n##x", true)};
  set_book(book);
  frame();
  ASSERT_EQ(buttons("Fernwartung", true).size(), 1u);
  EXPECT_EQ(buttons("Fernwartung", false).size(), 2u);
  EXPECT_EQ(buttons("Entfernen").size(), 3u);
  click(buttons("Fernwartung", true)[0].GetCenter());
  EXPECT_EQ(app->page, Page::Start);
  EXPECT_EQ(app->status_text, "Verbindung zu 497 628 420 - bitte am anderen Rechner zulassen");
  EXPECT_EQ(app->connect_id, "497628420");
  EXPECT_EQ(app->password_prompt, std::optional<std::string>("497628420"));
}

TEST_F(FriendsFrames, RemoveActsOnItsOwnRow) {
  Buch book;
  for (int i = 0; i < 3; ++i) book.freunde.push_back(friend_with(std::to_string(400000000 + i), "F" + std::to_string(i), false));
  set_book(book);
  frame();
  // All rows share one label, so the click reaches the right friend only if each row's button has
  // its own ImGui ID.
  auto remove = buttons("Entfernen");
  ASSERT_EQ(remove.size(), 3u);
  click(remove[1].GetCenter());
  // Read back through load() instead of from the app, which shows that the removal was saved too.
  Buch after = Buch::load();
  ASSERT_EQ(after.freunde.size(), 2u);
  EXPECT_EQ(after.freunde[0].name, "F0");
  EXPECT_EQ(after.freunde[1].name, "F2");
}

struct MeetingFrames : FriendsFrames {
  test::MeetServer server;
  // The base SetUp must come first because it creates the app that set_book() needs. The closing
  // frame draws the page so that tests can look for its buttons at once.
  void SetUp() override {
    FriendsFrames::SetUp();
    folders.env.set("TN_MEET", server.base());
    Buch book;
    book.freunde = {friend_with("497628420", "Bert", true)};
    set_book(book);
    frame();
  }
  // Counts the POST requests the server recorded, which tells one created meeting from two.
  std::size_t meeting_posts() {
    std::size_t n = 0;
    for (const auto& r : server.records()) n += r.kind == test::MeetRecord::Kind::Request && r.text.starts_with("POST");
    return n;
  }
};

TEST_F(MeetingFrames, MeetingIsCreatedOnAWorkerAndLandsOnTheClipboard) {
  // The delay outlasts the few frames of a click, so the checks below still see the meeting being
  // created.
  server.set_api_delay(1500ms);
  ImGui::SetClipboardText("vorher");
  // The box is kept from before the first click, so the second click hits the same spot however
  // the button is drawn by then.
  ImRect meeting = buttons("Meeting").at(0);
  click(meeting.GetCenter());
  // The frames go on while the server holds its answer; a second click does nothing.
  EXPECT_TRUE(app->friend_meeting);
  EXPECT_EQ(app->page, Page::Friends);
  click(meeting.GetCenter());
  ASSERT_TRUE(frames_until([&] { return app->page == Page::Meetings; }));
  EXPECT_EQ(meeting_posts(), 1u);
  std::vector<Meeting> mine = load_my_meetings();
  ASSERT_FALSE(mine.empty());
  EXPECT_EQ(mine.front().titel, "Mit Bert");
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), meeting_invitation_text(mine.front()));
  EXPECT_EQ(app->friends_notice, "Meeting angelegt, Einladung kopiert - schick sie Bert (z. B. per Chat).");
  EXPECT_EQ(app->meeting_ui.meet_current, std::optional<Meeting>(mine.front()));
}

TEST_F(MeetingFrames, AnOpenMeetingWindowKeepsItsMeeting) {
  Meeting running{"raum1", "Laufend", "pw", "", ""};
  // With a meeting window open, the new meeting is still created and the page still changes, but
  // the current meeting must stay the running one.
  app->meeting_ui.meeting_open = true;
  app->meeting_ui.meet_current = running;
  click(buttons("Meeting").at(0).GetCenter());
  ASSERT_TRUE(frames_until([&] { return app->page == Page::Meetings; }));
  EXPECT_EQ(app->meeting_ui.meet_current, std::optional<Meeting>(running));
  EXPECT_EQ(load_my_meetings().at(0).titel, "Mit Bert");
}

TEST_F(MeetingFrames, AFailingServerLeavesThePage) {
  server.set_answer("POST", "/api/meeting", {500, "{}"});
  // A marker text: finding it unchanged at the end shows that no invitation was copied.
  ImGui::SetClipboardText("vorher");
  click(buttons("Meeting").at(0).GetCenter());
  // Waits for the busy flag, since a failure does not change the page.
  ASSERT_TRUE(frames_until([&] { return !app->friend_meeting; }));
  EXPECT_TRUE(app->friends_notice.starts_with("Meeting geht nicht: ")) << app->friends_notice;
  EXPECT_EQ(app->page, Page::Friends);
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), "vorher");
  EXPECT_TRUE(load_my_meetings().empty());
}

TEST_F(FriendsFrames, DispatchStartsOneMeetingsRefreshAndShowsTheStatusLine) {
  app->page = Page::Meetings;
  app->my_meetings_busy->store(true);  // one still runs
  frame();
  EXPECT_TRUE(app->my_meetings_started);
  EXPECT_TRUE(app->my_meetings_busy->load());
  // Clearing both flags puts the page back to "not started, nothing running", so the next frame
  // has to start a refresh itself.
  app->my_meetings_started = false;
  app->my_meetings_busy->store(false);
  frame();
  EXPECT_TRUE(app->my_meetings_started);
  // The refresh (an empty list here) ends by clearing its busy flag.
  ASSERT_TRUE(frames_until([&] { return !app->my_meetings_busy->load(); }));
  for (Page page : {Page::Start, Page::Settings}) {
    app->page = page;
    app->status_text = "Statuszeile";
    frame();
    Rgba accent = current_theme().accent;
    EXPECT_FALSE(boxes_of(u32(accent)).empty()) << static_cast<int>(page);
  }
}

// The start page's cards.
struct StartCards : FriendsFrames {
  void SetUp() override {
    FriendsFrames::SetUp();
    // Set after the base SetUp, which selects the friends page.
    app->page = Page::Start;
  }
  // Each online friend's line has one badge filled with the theme's good colour at 14 percent, so
  // the number of boxes is the number of such lines drawn.
  std::size_t online_badges() { return boxes_of(u32(at_percent(current_theme().good, 14))).size(); }
  std::vector<ImRect> cards() {
    std::vector<ImRect> wide;
    for (const ImRect& box : boxes_of(u32(current_theme().border))) {
      // Narrower shapes in the border colour are dropped, leaving the boxes as wide as a card.
      if (box.GetWidth() > 300) wide.push_back(box);
    }
    return wide;
  }
};

TEST_F(StartCards, FourFriendLinesAndThePendingLineOpensTheFriendsPage) {
  Buch book;
  for (int i = 0; i < 5; ++i) book.freunde.push_back(friend_with(std::to_string(400000000 + i), "F" + std::to_string(i), true));
  book.anfragen = {incoming("311111111", "A"), incoming("322222222", "B"), incoming("333333333", "C")};
  set_book(book);
  frame();
  // Five friends are online but the card stops at four lines; the three requests likewise share a
  // single line with one dot.
  EXPECT_EQ(online_badges(), 4u);
  auto dots = boxes_of(u32({239, 68, 68, 255}));
  ASSERT_EQ(dots.size(), 1u);
  // Clicks 32 points to the right of the dot, so the line itself has to react and not merely the
  // dot.
  click(ImVec2(dots[0].Max.x + 12.0f + 20.0f, dots[0].GetCenter().y));
  EXPECT_EQ(app->page, Page::Friends);
}

TEST_F(StartCards, NoFriendsNoPendingLine) {
  frame();
  EXPECT_EQ(online_badges(), 0u);
  EXPECT_TRUE(boxes_of(u32({239, 68, 68, 255})).empty());
}

TEST_F(StartCards, AFriendWithoutIdHasNoConnectButton) {
  Buch book;
  book.freunde = {friend_with("", "Ohne", true)};
  set_book(book);
  frame();
  ImRect card = cards().back();  // the friends card ends the column
  ImRect badge = boxes_of(u32(at_percent(current_theme().good, 14))).at(0);
  // Where the connect button of a line with an ID stands, right of the badge.
  click(ImVec2(card.Max.x - 13.0f - 10.0f, badge.GetCenter().y));
  EXPECT_FALSE(app->password_prompt);
  EXPECT_TRUE(app->status_text.empty());
  EXPECT_TRUE(app->connect_id.empty());

  // The counter-check: with an ID, a click at the same point opens the password prompt, which
  // proves that the first click did not simply miss. The measured boxes are reused because both
  // books give a single line.
  book.freunde = {friend_with("497628420", "Mit", true)};
  set_book(book);
  frame();
  click(ImVec2(card.Max.x - 13.0f - 10.0f, badge.GetCenter().y));
  EXPECT_EQ(app->password_prompt, std::optional<std::string>("497628420"));
  EXPECT_EQ(app->page, Page::Start);
}

TEST_F(StartCards, RecentCardWithALiveEntryShowsTheFormattedIdForABlankName) {
  app->book.entry("111111111").deleted = true;
  frame();
  // Taken as the baseline so that the test does not depend on how many other cards the page shows.
  std::size_t without = cards().size();  // only a deleted entry: no recent-connections card
  app->book.entry("497628420");
  frame();
  ASSERT_EQ(cards().size(), without + 1);
  Rgba dim_name = current_theme().muted;
  // Scales every channel, alpha included, to 75 percent and rounds: 101 gives 75.75 + 0.5 and so
  // 76. boxes_of() needs the exact value, so being off by one would find nothing.
  for (auto* c : {&dim_name.r, &dim_name.g, &dim_name.b, &dim_name.a}) *c = static_cast<std::uint8_t>(*c * 0.75f + 0.5f);
  auto names = boxes_of(u32(dim_name));
  ASSERT_FALSE(names.empty());
  // The offline line's name is the formatted ID: its glyphs span about that text's width.
  float width = names.back().Max.x - names.front().Min.x;
  EXPECT_NEAR(width, text_width(12.5f, "497 628 420"), 3.0f);
}

}  // namespace
}  // namespace wl
