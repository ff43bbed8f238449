// The home window's frame loop in headless frames with a fake clock: timers, hidden start, close
// with and without tray, release events, tray text, start link, inbox links and the add-device dialog.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/add_device.h"
#include "app/dialogs.h"
#include "app/app_test_support.h"
#include "app/inbox.h"
#include "datafiles/device_name.h"
#include "datafiles/folders.h"
#include "link/link.h"
#include "platform/system/desktop.h"
#include "tray/tray.h"
#include "tray/tray_state.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// These are X11 keysyms; FakeFrame::key copies them unchanged into the event that the dialog code
// reads.
constexpr unsigned long key_return = 0xff0d;
constexpr unsigned long key_escape = 0xff1b;

// GoogleTest builds a new fixture for each test, so folders, clock, shared state and frame start
// fresh. The tray flags and the two handlers live outside the fixture and have to be reset by
// hand.
class AppFrames : public ::testing::Test, protected test::AppFixtureBase {
 protected:
  // Clears what an earlier test in the same process may have left: the hidden flag, the running
  // flag and a waiting notice, which is taken and thrown away.
  void SetUp() override {
    tray::set_hidden_in_tray(false);
    tray::clear_tray_running();
    (void)tray::take_tray_notice();
    // Both handlers capture this fixture, so TearDown has to unset them before the object goes
    // away.
    set_title_bar_painter([this](const TitleBarColors&) { ++title_bar_paints; });
    platform::set_tray_balloon_handler([this](std::string_view title, std::string_view text) {
      balloons.push_back(std::string(title) + "|" + std::string(text));
    });
  }
  void TearDown() override {
    set_title_bar_painter(nullptr);
    platform::set_tray_balloon_handler(nullptr);
    tray::clear_tray_running();
  }
  // Moves the clock first, so the frame already sees the new time. Waits add up over a test: 0,
  // 400 and 200 ms put the third frame at 0.6 s.
  void frame_after(App& app, std::chrono::milliseconds wait) {
    clock.advance(wait);
    imgui.run_frame(app, frame);
  }
  // The temporary stream closes at the end of the statement, so the link is completely on disk
  // before the next frame looks for it. Binary mode keeps control bytes as they are.
  void write_inbox(const std::string& bytes) {
    fs::create_directories(link::inbox_path().parent_path());
    std::ofstream(link::inbox_path(), std::ios::binary) << bytes;
  }

  int title_bar_paints = 0;
  std::vector<std::string> balloons;
};

// Shows three separate intervals by stepping between them. The update flag is read again by 0.6 s,
// the inbox by 0.9 s and the title bars by 2.1 s, and each step also checks that the slower timers
// have not fired yet.
TEST_F(AppFrames, TimersRunOnTheFirstFrameThenAtTheirIntervals) {
  auto flag = updating_flag_path();
  ASSERT_TRUE(flag);
  fs::create_directories(flag->parent_path());
  std::ofstream(*flag) << "1";
  write_inbox("wendloop://meet/abc-def?pass=x");
  auto app = make_app();
  frame_after(*app, 0ms);
  EXPECT_EQ(title_bar_paints, 1);
  EXPECT_TRUE(app->updating);
  EXPECT_FALSE(fs::exists(link::inbox_path()));

  // Both files change before the 0.4 s frame, so a timer that fired too early would show at once:
  // updating would turn false or the inbox file would be gone.
  fs::remove(*flag);
  write_inbox("wendloop://meet/abc-def?pass=x");
  frame_after(*app, 400ms);  // 0.4 s: nothing is due
  EXPECT_TRUE(app->updating);
  EXPECT_TRUE(fs::exists(link::inbox_path()));
  EXPECT_EQ(title_bar_paints, 1);
  frame_after(*app, 200ms);  // 0.6 s: the update flag
  EXPECT_FALSE(app->updating);
  EXPECT_TRUE(fs::exists(link::inbox_path()));
  frame_after(*app, 300ms);  // 0.9 s: the inbox
  EXPECT_FALSE(fs::exists(link::inbox_path()));
  EXPECT_EQ(title_bar_paints, 1);
  frame_after(*app, 1200ms);  // 2.1 s: the title bars
  EXPECT_EQ(title_bar_paints, 2);
}

// Measures real time next to the fake clock: the service check may take seconds, but the frame
// that starts it must return at once and a later frame picks up the answer.
TEST_F(AppFrames, ASlowServiceManagerNeverHoldsUpTheWindow) {
  // A stand-in systemctl that answers after `delay` seconds with exit code `code` (0: active).
  const fs::path systemctl = config.path() / "systemctl";
  const auto answer = [&](const char* delay, const char* code) {
    std::ofstream(config.path() / "delay") << delay;
    std::ofstream(config.path() / "code") << code;
  };
  // The script reads both files at run time, so answer() can change the next reply without
  // rewriting it. The exit code is read after the sleep, so a new answer may be written only when
  // the previous run has finished.
  std::ofstream(systemctl) << "#!/bin/sh\nd=" << config.path().string() << "\nsleep $(cat \"$d/delay\")\nexit $(cat \"$d/code\")\n";
  fs::permissions(systemctl, fs::perms::owner_all);
  folders.env.set("TN_SYSTEMCTL", systemctl.string());
  std::unique_ptr<App> app;
  // Draws frames until the state arrives or 60 real seconds pass. Each pass sleeps at least 5 ms
  // but moves the fake clock by 1 ms, so a 3 s wait costs at most about 600 passes, or 0.6 s of
  // fake time.
  const auto frames_until = [&](bool running) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (app->service_running != running && std::chrono::steady_clock::now() < until) {
      frame_after(*app, 1ms);  // slow on the fake clock: no further check falls due
      std::this_thread::sleep_for(5ms);
    }
    return app->service_running == running;
  };

  answer("3", "0");
  auto before = std::chrono::steady_clock::now();
  app = make_app();
  frame_after(*app, 0ms);
  // The limit is half the script's run time, so a frame that waited for the script would clearly
  // exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);  // the stand-in takes 3 s
  EXPECT_FALSE(app->service_running);
  EXPECT_TRUE(frames_until(true));

  // This can be changed now because frames_until(true) has already seen the first run's result.
  answer("3", "3");
  before = std::chrono::steady_clock::now();
  frame_after(*app, 2100ms);  // the periodic check is due
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
  // The old state stays on display while the new check is still running; it changes when the
  // answer comes in.
  EXPECT_TRUE(app->service_running);
  EXPECT_TRUE(frames_until(false));
}

// The frames fall at 0, 1.0 and 2.9 s, all inside the period, and each one hides the window again,
// which gives three hides. The two later frames check the two ways the hiding ends: the tray shows
// the window, or the time runs out.
TEST_F(AppFrames, AHiddenStartIsHiddenAgainForThreeSeconds) {
  auto app = make_app(true);
  frame_after(*app, 0ms);
  EXPECT_EQ(frame.hides, 1);
  EXPECT_TRUE(tray::hidden_in_tray());
  frame_after(*app, 1000ms);
  frame_after(*app, 1900ms);
  EXPECT_EQ(frame.hides, 3);
  tray::set_hidden_in_tray(false);  // the tray showed it: no more hiding
  frame_after(*app, 50ms);
  EXPECT_EQ(frame.hides, 3);
  // With the flag set again, the elapsed time is the one reason left for not hiding. Without this
  // line the check would pass because of the flag.
  tray::set_hidden_in_tray(true);
  frame_after(*app, 100ms);  // 3.05 s: the period is over
  EXPECT_EQ(frame.hides, 3);
  EXPECT_FALSE(app->rehide_until);
}

TEST_F(AppFrames, AVisibleStartIsNeverHidden) {
  auto app = make_app(false);
  frame_after(*app, 0ms);
  // Half a second lies well inside the period in which a hidden start would hide again, so a wrong
  // rehide would be counted here.
  frame_after(*app, 500ms);
  EXPECT_EQ(frame.hides, 0);
  EXPECT_FALSE(tray::hidden_in_tray());
}

TEST_F(AppFrames, CloseWithTrayHidesAndShowsTheBalloonOnce) {
  tray::mark_tray_running();  // as a running tray thread does
  auto app = make_app();
  for (int i = 0; i < 2; ++i) {
    // The request has to be set in each pass, because run_frame ends with next_frame, which clears
    // it.
    frame.close_request = true;
    frame_after(*app, 100ms);
  }
  EXPECT_EQ(frame.close_cancels, 2);
  EXPECT_EQ(frame.hides, 2);
  EXPECT_TRUE(tray::hidden_in_tray());
  // Both closes hide the window, but the second one adds no balloon. The size is asserted first
  // because the next check reads element 0.
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0], "Wendloop laeuft weiter|Das Fenster ist nur zugeklappt. Ueber das Symbol im Infobereich "
                         "kommst du zurueck - oder beendest Tarnovelle ganz.");
}

// SetUp has cleared the running flag, so there is no tray to return from. The frame must leave the
// close request alone; a cancel or a hide would leave the user with no way back to the window.
TEST_F(AppFrames, CloseWithoutTrayLetsTheWindowClose) {
  auto app = make_app();
  frame.close_request = true;
  frame_after(*app, 100ms);
  EXPECT_EQ(frame.close_cancels, 0);
  EXPECT_EQ(frame.hides, 0);
  EXPECT_TRUE(balloons.empty());
}

TEST_F(AppFrames, AStyleThatLostTheThemeIsThemedAgain) {
  auto app = make_app();
  frame_after(*app, 0ms);
  ASSERT_TRUE(style_matches_theme(ImGui::GetStyle(), current_theme()));
  // One wrong colour is enough to break the match. The assertion before it proves that the first
  // frame had applied the theme, so the final match must come from the second frame.
  ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(1, 0, 1, 1);  // as a system switch would leave it
  frame_after(*app, 16ms);
  EXPECT_TRUE(style_matches_theme(ImGui::GetStyle(), current_theme()));
}

TEST_F(AppFrames, EveryFrameAsksForARepaintWithin250Ms) {
  auto app = make_app();
  frame_after(*app, 0ms);
  ASSERT_FALSE(frame.repaint_delays.empty());
  // One frame may ask several times, so the smallest delay is compared. The assertion above keeps
  // the dereference from reading the end of an empty list.
  EXPECT_LE(*std::min_element(frame.repaint_delays.begin(), frame.repaint_delays.end()), 250ms);
}

TEST_F(AppFrames, ReleaseEventsSetTheNotice) {
  auto app = make_app();
  // The signal is a one-time message: 1 reports released input, 2 a session ended by the host key.
  // The frame turns it into a status text and sets it back to 0.
  shared->host_key_signal = 1;
  frame_after(*app, 0ms);
  EXPECT_EQ(app->status_text, "Eingabe freigegeben - ins Bild klicken uebernimmt wieder");
  ASSERT_TRUE(app->status_until);
  // The clock has not moved since the frame, so the end of the notice can be compared exactly.
  EXPECT_EQ(*app->status_until, clock.now + 4s);
  EXPECT_EQ(shared->host_key_signal.load(), 0);
  shared->host_key_signal = 2;
  frame_after(*app, 100ms);
  EXPECT_EQ(app->status_text, "Sitzung ueber die Host-Taste beendet");
  // Overwriting the text makes a repeated signal visible: if the 2 were still pending, the next
  // frame would write its message again.
  app->status_text = "unchanged";
  frame_after(*app, 100ms);
  EXPECT_EQ(app->status_text, "unchanged");
}

TEST_F(AppFrames, ATrayTextReachesTheInfoLineOnce) {
  auto app = make_app();
  tray::set_tray_notice("Autostart an");
  frame_after(*app, 0ms);
  EXPECT_EQ(shared->info_status.get(), "Autostart an");
  // Emptying the line shows that the notice was taken and not just read; a notice still waiting
  // would fill it again on the next frame.
  shared->set_info_status("");
  frame_after(*app, 100ms);
  EXPECT_EQ(shared->info_status.get(), "");
}

// The link is a pair of code and device name. Without an own id it stays in start_link over
// several frames; the first frame with an id turns it into a claim and empties start_link.
TEST_F(AppFrames, TheStartLinkWaitsForTheOwnId) {
  auto app = make_app(false, std::pair<std::string, std::string>{"SETUP-code_1", "   "});
  frame_after(*app, 0ms);
  frame_after(*app, 1000ms);
  EXPECT_FALSE(app->setup_claim);
  EXPECT_TRUE(app->start_link);
  shared->own_id.set("111222333");
  frame_after(*app, 100ms);
  ASSERT_TRUE(app->setup_claim);
  EXPECT_EQ(app->setup_claim->code, "SETUP-code_1");
  // The name was three spaces, which counts as no name, so the claim falls back to the device's
  // own display name.
  EXPECT_EQ(app->setup_claim->name, device_display_name());  // a blank trailer name
  EXPECT_TRUE(app->setup_claim->from_start_link);
  EXPECT_FALSE(app->start_link);
}

TEST_F(AppFrames, TheStartLinkClaimStartsByItselfOnceAndKeepsItsError) {
  // The id is set before the first frame, so the claim exists right after it.
  shared->own_id.set("111222333");
  auto app = make_app(false, std::pair<std::string, std::string>{"SETUP-code_1", "Kasse"});
  frame_after(*app, 0ms);
  ASSERT_TRUE(app->setup_claim);
  // Nothing answers on the loopback port: the claim comes back with an error and is not started again.
  auto until = std::chrono::steady_clock::now() + 60s;
  // The request runs outside the frame, so the loop sleeps in real time between frames, and the 60
  // s limit keeps a lost answer from hanging the test.
  while (app->setup_claim->error.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    frame_after(*app, 16ms);
  }
  ASSERT_FALSE(app->setup_claim->error.empty());
  EXPECT_FALSE(app->setup_claim->done);
  // One more frame gives a restart its chance: busy must stay unset and the error must still be
  // there.
  frame_after(*app, 16ms);
  EXPECT_FALSE(app->setup_claim->busy->load());
  EXPECT_FALSE(app->setup_claim->error.empty());
}

TEST_F(AppFrames, AClaimReplyNamesTheDeviceAndSetsThePassword) {
  fs::path recorder = config / "elevator.sh", recorded = config / "elevated.txt";
  // The script writes its arguments to a file instead of raising any rights, so the test can see
  // what would have been started.
  std::ofstream(recorder) << "#!/bin/sh\necho \"$@\" > " << recorded.string() << "\n";
  fs::permissions(recorder, fs::perms::owner_all);
  folders.env.set("TN_ELEVATOR", recorder.string());
  auto app = make_app();
  SetupClaim claim;
  claim.code = "SETUP-code_1";
  claim.name = "Kasse 2";
  // The reply is filled before the claim moves into the app, so the first frame finds it as if the
  // server had just answered. The first field becomes the session password, the second the text
  // shown as the result.
  claim.reply->set(ClaimResult(SetupClaimReply{"neues-pw", "Hinweis", "", ""}));
  app->setup_claim = std::move(claim);
  frame_after(*app, 0ms);
  ASSERT_TRUE(app->setup_claim);
  EXPECT_TRUE(app->setup_claim->done);
  EXPECT_EQ(app->setup_claim->result, "Hinweis");
  EXPECT_EQ(shared->device_name.get(), "Kasse 2");
  EXPECT_EQ(shared->session_password.get(), "neues-pw");
  EXPECT_TRUE(app->keep_password);
  std::string line;
  std::getline(std::ifstream(recorded), line);
  // Just the end of the line is compared, so the arguments before these two options may differ.
  // The whole line is printed on failure.
  EXPECT_TRUE(line.ends_with(" --install --with-service")) << line;
}

// Only the copy started from the program file's trailer gives way once the installation runs.
TEST_F(AppFrames, OnlyATrailerClaimEndsTheProcessOnceTheInstallationStarted) {
  fs::path recorder = config / "elevator.sh";
  std::ofstream(recorder) << "#!/bin/sh\nexit 0\n";
  fs::permissions(recorder, fs::perms::owner_all);
  folders.env.set("TN_ELEVATOR", recorder.string());
  int exits = 0;
  // Counts the exits, so the test process lives on. The handler refers to a local variable and is
  // therefore unset before the test returns.
  set_exit_after_claim([&exits] { ++exits; });
  // The counter runs on over both passes: it must still be 0 after the claim without a trailer and
  // reach 1 after the one from the trailer.
  for (bool from_trailer : {false, true}) {
    auto app = make_app();
    SetupClaim claim;
    claim.code = "SETUP-code_1";
    claim.name = "Kasse 2";
    claim.from_start_link = from_trailer;
    claim.reply->set(ClaimResult(SetupClaimReply{"", "Hinweis", "", ""}));
    app->setup_claim = std::move(claim);
    frame_after(*app, 0ms);
    ASSERT_TRUE(app->setup_claim);
    EXPECT_TRUE(app->setup_claim->done);
    EXPECT_EQ(exits, from_trailer ? 1 : 0) << "from the trailer: " << from_trailer;
  }
  set_exit_after_claim(nullptr);
}

TEST_F(AppFrames, AMeetingLinkInTheInboxRaisesTheWindowAndSwitchesThePage) {
  auto app = make_app();
  tray::set_hidden_in_tray(true);
  // The blanks and the line break around the link must not end up in the meeting id or the
  // password.
  write_inbox("  wendloop://meet/abc-defg-hij?pass=geheim \n");
  frame_after(*app, 0ms);
  EXPECT_EQ(app->page, Page::Meetings);
  EXPECT_EQ(app->meet_join_id, "abc-defg-hij");
  EXPECT_EQ(app->meet_join_password, "geheim");
  EXPECT_EQ(frame.shows, 1);
  EXPECT_EQ(frame.focuses, 1);
  EXPECT_FALSE(tray::hidden_in_tray());
}

// The book is empty, so no password is known for this id and the prompt opens. The status line
// shows the id in groups of three, while connect_id and the prompt keep the bare digits.
TEST_F(AppFrames, AControlLinkOpensThePasswordPromptForAnUnknownPassword) {
  auto app = make_app();
  write_inbox("wendloop://control/123456789");
  frame_after(*app, 0ms);
  EXPECT_EQ(app->page, Page::Start);
  EXPECT_EQ(app->status_text, tr_fmt("link.control", "123 456 789"));
  EXPECT_EQ(app->connect_id, "123456789");
  EXPECT_EQ(app->password_prompt, std::optional<std::string>("123456789"));
}

TEST_F(AppFrames, JunkInTheInboxIsDroppedAndTheFileDeleted) {
  // The first entry needs its length of 26, which is 23 characters of link and three junk bytes.
  // Without it the string would end at the zero byte and leave a good link. The second entry is
  // over the 4096 byte limit, and the third is printable but no link.
  const std::string junk[] = {
      std::string("wendloop://meet/abc-def\0\x01\xff", 26),
      "wendloop://meet/abc-def?pass=" + std::string(5000, 'a'),
      "kein link",
  };
  auto app = make_app();
  for (const auto& bytes : junk) {
    write_inbox(bytes);
    // A full second per pass is longer than the inbox interval, so each file is looked at in its
    // own frame.
    frame_after(*app, 1000ms);
    EXPECT_FALSE(fs::exists(link::inbox_path()));
    EXPECT_EQ(app->page, Page::Start);
    EXPECT_EQ(frame.shows, 0);
  }
}

// The service's agent runs a hidden home window on the user's data folder: a handed-over link is
// the user's window's, so the agent leaves the file and stays hidden.
TEST_F(AppFrames, AnAgentLeavesTheInboxLinkToTheUsersWindow) {
  auto app = make_app();
  app->takes_inbox_links = false;
  tray::set_hidden_in_tray(true);
  write_inbox("wendloop://meet/abc-defg-hij?pass=geheim");
  frame_after(*app, 0ms);
  // The second frame comes a second later, so both the check on the first frame and a periodic one
  // have had their chance to take the file.
  frame_after(*app, 1000ms);
  EXPECT_TRUE(fs::exists(link::inbox_path()));
  EXPECT_EQ(app->page, Page::Start);
  EXPECT_EQ(frame.shows, 0);
  EXPECT_TRUE(tray::hidden_in_tray());
}

// Without watching them the recent connections would all show "Offline", also a machine that is up.
TEST_F(AppFrames, TheStartPageAsksAboutThePresenceOfItsRecentConnections) {
  auto app = make_app();
  app->book.note_connection("123456789", "pw", true);
  app->page = Page::Start;
  frame_after(*app, 0ms);
  EXPECT_EQ(app->presence->watched_ids.get(), std::vector<std::string>{"123456789"});
}

// The limit counts bytes and includes 4096. A complete two-byte character passes, while a sequence
// cut after its first byte, a tab and an embedded zero byte are refused.
TEST(InboxText, AcceptsOnlyShortPrintableUtf8) {
  EXPECT_TRUE(inbox_text_acceptable("wendloop://meet/ab-c?pass=B\xc3\xbc"));
  EXPECT_TRUE(inbox_text_acceptable(std::string(4096, 'a')));
  EXPECT_FALSE(inbox_text_acceptable(std::string(4097, 'a')));
  EXPECT_FALSE(inbox_text_acceptable("a\tb"));
  EXPECT_FALSE(inbox_text_acceptable("ab\xc3"));
  EXPECT_FALSE(inbox_text_acceptable(std::string("a\0b", 3)));
}

// Starts with an own id and one known device, so that a typed id can collide with either of them.
class AddDevice : public AppFrames {
 protected:
  void SetUp() override {
    AppFrames::SetUp();
    shared->own_id.set("111222333");
    app = make_app();
    app->book.note_connection("222333444", "", false);
  }
  // Replaces the dialog, queues the keys and draws one frame. The events are cleared after that
  // frame, so the keys act once.
  void submit(AddDeviceDialog dialog, std::initializer_list<unsigned long> keys) {
    app->add_device_dialog = std::move(dialog);
    for (unsigned long keysym : keys) frame.key(keysym);
    frame_after(*app, 16ms);
  }
  // Belongs to the derived class and is therefore destroyed before the clock, frame and ImGui
  // context in the base.
  std::unique_ptr<App> app;
};

TEST_F(AddDevice, RefusedIdsKeepTheDialogWithTheirError) {
  struct Case {
    std::string typed;
    std::string error_key;
  };
  // Eight digits are too few and eleven too many. The last two show that spaces and hyphens are
  // dropped before the comparison: "111 222 333" is the own id and "222-333-444" the device added
  // in SetUp.
  const Case cases[] = {
      {"12345678", "dev.add_bad_id"},
      {"12345678901", "dev.add_bad_id"},
      {"", "dev.add_bad_id"},
      {"111 222 333", "dev.add_self"},
      {"222-333-444", "dev.add_known"},
  };
  for (const auto& c : cases) {
    submit({c.typed, "Name", "Gruppe", "", ""}, {key_return});
    ASSERT_TRUE(app->add_device_dialog) << c.typed;
    EXPECT_EQ(app->add_device_dialog->error, tr(c.error_key)) << c.typed;
    // The field keeps what was typed, separators included, so the user can correct it.
    EXPECT_EQ(app->add_device_dialog->id, c.typed);
  }
  EXPECT_EQ(app->book.entries.size(), 1u);
}

TEST_F(AddDevice, AGroupedIdIsAddedWithoutAConnection) {
  // The book stores seconds, so the milliseconds are divided by 1000. FakeClock passes the real
  // wall time through, which makes the two values comparable.
  auto before = static_cast<std::uint64_t>(system_clock().unix_millis() / 1000);
  submit({"987 654 321", " Werkstatt ", "Kunden", "pw", ""}, {key_return});
  EXPECT_FALSE(app->add_device_dialog);
  const Partner* added = find_partner(app->book.entries, "987654321");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->name, "Werkstatt");
  EXPECT_EQ(added->group, "Kunden");
  // Adding a device is not a connection, so the counter and the time of the last connection stay 0
  // while at records when it was added.
  EXPECT_EQ(added->count, 0u);
  EXPECT_EQ(added->last, 0u);
  EXPECT_GE(added->at, before);
  EXPECT_TRUE(added->secret);
  EXPECT_EQ(app->selected_partner, std::optional<std::string>("987654321"));
  EXPECT_TRUE(app->search_text.empty());
  // The new id is watched at once and alone, although the book also holds the device from SetUp.
  EXPECT_EQ(app->presence->watched_ids.get(), std::vector<std::string>{"987654321"});
  Book stored = Book::load();  // saved
  EXPECT_NE(find_partner(stored.entries, "987654321"), nullptr);
}

TEST_F(AddDevice, TenDigitsAreAccepted) {
  submit({"1298814267", "", "", "", ""}, {key_return});
  EXPECT_FALSE(app->add_device_dialog);
  EXPECT_NE(find_partner(app->book.entries, "1298814267"), nullptr);
}

TEST_F(AddDevice, EscapeBeatsEnter) {
  // Both keys reach the same frame, Return first, and Escape still wins: the dialog closes and
  // nothing is added.
  submit({"987654321", "", "", "", ""}, {key_return, key_escape});
  EXPECT_FALSE(app->add_device_dialog);
  EXPECT_EQ(find_partner(app->book.entries, "987654321"), nullptr);
}

TEST_F(AddDevice, WithoutAnAnswerTheEditsStay) {
  // Five digits would be refused on Return. Without a key the id is not judged yet, so no error
  // appears while the user is typing.
  submit({"98765", "N", "", "", ""}, {});
  ASSERT_TRUE(app->add_device_dialog);
  EXPECT_EQ(app->add_device_dialog->id, "98765");
  EXPECT_TRUE(app->add_device_dialog->error.empty());
}

}  // namespace
}  // namespace wl
