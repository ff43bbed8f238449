// The meetings tab in a real window against the test meeting server: the list refresh, starting a
// meeting on its worker while the window goes on drawing, joining, the running rows and the invitation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/meetings_tab.h"
#include "meet/meeting.h"
#include "support/meetserver/meet_server.h"
#include "support/tempenv/temp_env.h"
#include "support/window_harness.h"
#include "texts/texts.h"

namespace wl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real window against a meeting server of its own, with configuration and home in a
// temporary folder. The environment is declared after the folder and so destroyed before it.
class MeetingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and the test body does not run, so nothing below is needed
    // without a display.
    if (!window_.ready()) GTEST_SKIP() << window_.why();
    env_.set("TN_CONFIG", (dir_ / "cfg").string());
    env_.set("HOME", (dir_ / "home").string());
    env_.set("ProgramData", (dir_ / "programdata").string());
    env_.set("TN_REGISTRY_DIR", (dir_ / "registry").string());
    // The relay and the update address point at a local port away from the test server; only the
    // meeting server set below is meant to answer.
    env_.set("TN_RELAY", "ws://127.0.0.1:9/");
    env_.set("TN_UPDATE_URL", "https://127.0.0.1:9/tn/dist/version-qulmo.json");
    env_.set("TN_MEET", server_.base());
    set_ui_language_from("de");
    shared_->relay_url = "ws://127.0.0.1:9/";
  }

  // Opens the window on the meetings page and runs the probe against it. The prepare step comes
  // after the page is chosen and can fill the app's state; an empty one is skipped, since calling
  // an empty std::function throws.
  void on_meetings(const std::function<void()>& probe, const std::function<void(App&)>& prepare = {}) {
    window_.run(shared_, probe, [prepare](App& app) {
      app.page = Page::Meetings;
      if (prepare) prepare(app);
    });
  }
  // Counts by the start of the request line, so a line without an id also counts longer paths that
  // begin the same way.
  std::size_t requests(const std::string& line) const {
    std::size_t count = 0;
    for (const auto& record : server_.records())
      if (record.kind == test::MeetRecord::Kind::Request && record.text.starts_with(line)) ++count;
    return count;
  }
  // Each window opens under a pointer that rests where the last one left it: coming from elsewhere
  // makes the toolkit see the pointer arrive before the press.
  bool click(const std::string& name) {
    window_.move_to(2, 2);
    return window_.click(name);
  }
  std::string notice() { return window_.read<std::string>([](App& app) { return app.status_text; }); }
  template <class T>
  T read(const std::function<T(App&)>& reader) { return window_.read<T>(reader); }

  test::WindowHarness window_{{.title = "Wendloop Meetings", .width = 1200, .height = 800, .full_update = true}};
  test::TempDir dir_;
  test::ScopedEnv env_;
  test::MeetServer server_;
  SharedHost shared_ = std::make_shared<SharedHostState>();
};

TEST_F(MeetingsWindow, FirstShowingRefreshesOnceAndReloadDuringARefreshStartsNone) {
  std::string id = server_.add_meeting("Team", "pw1");
  // A refresh asks the server about each remembered meeting. With one remembered, the number of
  // these requests is the number of refreshes.
  remember_meeting(Meeting{id, "Team", "pw1", "", ""});
  // The answer has to take long enough for the reload click to land while the first refresh is
  // still out.
  server_.set_api_delay(1500ms);
  const std::string check = "GET /api/meeting/" + id;
  on_meetings([&] {
    ASSERT_TRUE(window_.eventually([&] { return requests(check) == 1; }));
    ASSERT_TRUE(click(tr("meet.refresh")));  // while the first one runs
    // The row appears once the answer is in. The count is still 1 then, so the click made
    // meanwhile was dropped and not queued; the next click does start a second refresh.
    ASSERT_TRUE(window_.rect("meeting-row:" + id, 30s));
    EXPECT_EQ(requests(check), 1u);
    ASSERT_TRUE(click(tr("meet.refresh")));
    EXPECT_TRUE(window_.eventually([&] { return requests(check) == 2; }));
  });
}

// The window draws on while the server takes 2 s to create the meeting; a second click starts nothing.
TEST_F(MeetingsWindow, StartingRunsOnAWorkerAndFillsTheJoinFields) {
  server_.set_api_delay(2000ms);
  on_meetings([&] {
    ASSERT_TRUE(click(tr("meet.start")));
    // Frames between the click and the answer: a frame that waited for the server would be one.
    auto created_yet = [&] { return read<bool>([](App& app) { return app.created_meeting.has_value(); }); };
    // Goes up once for each read the window answered before the meeting existed. More than 10 of
    // them within the server's 2 s show that the window was not blocked.
    int frames_while_waiting = 0;
    // An end to the waiting, so an answer that never comes fails the assertion below and does not
    // hang the test.
    auto until = std::chrono::steady_clock::now() + 60s;
    while (!created_yet() && std::chrono::steady_clock::now() < until) {
      if (++frames_while_waiting == 3) click(tr("meet.start"));
    }
    ASSERT_TRUE(created_yet());
    EXPECT_GT(frames_while_waiting, 10);
    Meeting created = read<Meeting>([](App& app) { return *app.created_meeting; });
    EXPECT_FALSE(created.id.empty());
    // Both fields are fetched in one read, so they are compared as they stood at the same moment.
    EXPECT_EQ(read<std::string>([](App& app) { return app.meet_join_id + "|" + app.meet_join_password; }),
              created.id + "|" + created.passwort);
    EXPECT_TRUE(read<bool>([](App& app) { return app.meeting_ui.meeting_open; }));
    EXPECT_EQ(notice(), tr("meet.created"));
    EXPECT_TRUE(window_.rect("created:id"));
    EXPECT_TRUE(window_.rect("meeting-row:" + created.id, 30s));  // the list was refreshed
    // The click on the third pass of the loop came while the first request was out, and it must
    // not have sent another.
    EXPECT_EQ(requests("POST /api/meeting"), 1u);
  });
}

TEST_F(MeetingsWindow, AServerThatIsDownIsTheNoticeUnderTheTab) {
  // Replaces the address from SetUp before the window opens, so the start request finds no server.
  env_.set("TN_MEET", "http://127.0.0.1:9");
  on_meetings([&] {
    ASSERT_TRUE(click(tr("meet.start")));
    // Only the beginning is compared, because what follows the colon is the reason for the failure
    // and can differ between systems.
    ASSERT_TRUE(window_.eventually([&] { return notice().starts_with("Meet-Server nicht erreichbar: "); })) << notice();
    auto shown = window_.rect("notice");
    auto button = window_.rect(tr("meet.start"));
    ASSERT_TRUE(shown && button);
    // The y axis points down: the notice begins below the button's lower edge.
    EXPECT_GT(shown->y0, button->y1);
    // A failed start leaves neither an open meeting nor a created one behind.
    EXPECT_FALSE(read<bool>([](App& app) { return app.meeting_ui.meeting_open || app.created_meeting.has_value(); }));
  });
}

struct JoinCase {
  const char* typed_id;
  const char* typed_password;
  const char* joined_id;  // nullptr: nothing starts
};

TEST_F(MeetingsWindow, JoinTakesTheTrimmedIdAndThePasswordAsTyped) {
  // The first case joins as "123-456-789" but keeps the spaces around the password; in the second
  // the id is empty once trimmed, so a password alone starts nothing.
  for (JoinCase c : {JoinCase{"  123-456-789  ", " geheim ", "123-456-789"}, JoinCase{"   ", "x", nullptr}}) {
    SCOPED_TRACE(c.typed_id);
    // Each case has its own window run: the second expects no open meeting although the first
    // opened one.
    on_meetings([&] {
      ASSERT_TRUE(click("##join_id"));
      window_.type(c.typed_id);
      ASSERT_TRUE(click("##join_pw"));
      window_.type(c.typed_password);
      // Typed keys reach the app some frames later. The password is typed last, so once it is
      // complete the id is there too and the join click reads both in full.
      ASSERT_TRUE(window_.eventually([&] { return read<std::string>([](App& app) { return app.meet_join_password; }) == c.typed_password; }));
      ASSERT_TRUE(click(tr("meet.join")));
      if (c.joined_id) {
        ASSERT_TRUE(window_.eventually([&] { return read<bool>([](App& app) { return app.meeting_ui.meeting_open; }); }));
        Meeting joined = read<Meeting>([](App& app) { return *app.meeting_ui.meet_current; });
        EXPECT_EQ(joined.id, c.joined_id);
        EXPECT_EQ(joined.passwort, c.typed_password);
        // Only the joined meeting gets the trimmed id; the field keeps what was typed.
        EXPECT_EQ(read<std::string>([](App& app) { return app.meet_join_id; }), c.typed_id);
      } else {
        EXPECT_TRUE(window_.eventually([&] { return notice() == tr("meet.need_id"); })) << notice();
        EXPECT_FALSE(read<bool>([](App& app) { return app.meeting_ui.meeting_open; }));
      }
    });
  }
}

TEST_F(MeetingsWindow, ARunningRowFillsOnlyTheId) {
  std::string id = server_.add_meeting("Team", "pw1");
  remember_meeting(Meeting{id, "Team", "pw1", "", ""});
  on_meetings([&] {
    ASSERT_TRUE(click("meeting-row:" + id));
    EXPECT_TRUE(window_.eventually([&] { return read<std::string>([](App& app) { return app.meet_join_id; }) == id; }));
    // The remembered password is "pw1", so a row that filled this field as well would show here.
    EXPECT_EQ(read<std::string>([](App& app) { return app.meet_join_password; }), "behalten");
  }, [](App& app) { app.meet_join_password = "behalten"; });
}

TEST_F(MeetingsWindow, AKeyedInvitationCarriesTheKeyToTheClipboard) {
  // The last field is the key. The invitation has to carry all 43 characters of it after "#k=".
  Meeting keyed{"123-456-789", "Team", "pw1", "", std::string(43, 'k')};
  on_meetings([&] {
    ASSERT_TRUE(click(tr("meet.copy_invite")));
    EXPECT_TRUE(window_.eventually([&] { return window_.clipboard().find("#k=" + std::string(43, 'k')) != std::string::npos; }))
        << window_.clipboard();
    EXPECT_EQ(notice(), tr("meet.copied"));
  }, [keyed](App& app) { app.created_meeting = keyed; });
}

// The refresh's error slot as a failed refresh leaves it, with nothing listed.
TEST_F(MeetingsWindow, ARefreshErrorWithAnEmptyListShowsOnlyTheErrorAndReload) {
  on_meetings([&] {
    ASSERT_TRUE(window_.rect("running:error"));
    EXPECT_TRUE(window_.rect(tr("meet.refresh")));
    // Waiting for something that should not appear takes the full time limit, hence the short one.
    EXPECT_FALSE(window_.rect("running:none", 300ms));
    // An empty status means no error, and with nothing listed the line for an empty list takes the
    // error's place.
    window_.on_window([](App& app) { app.my_meetings_status->set(""); });
    EXPECT_TRUE(window_.rect("running:none"));
    EXPECT_FALSE(window_.rect("running:error", 300ms));
  }, [](App& app) {
    app.my_meetings_started = true;  // no refresh replaces the slots
    app.my_meetings_status->set("nicht erreichbar: Verbindung abgelehnt");
  });
}

}  // namespace
}  // namespace wl
