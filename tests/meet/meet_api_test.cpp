// The meeting API against the loopback meeting server.
#include "meet/meet_api.h"

#include <gtest/gtest.h>

#include "meet/meeting_key.h"
#include "support/meetserver/meet_server.h"
#include "support/tempenv/temp_env.h"

namespace {

using namespace wl;
using json = nlohmann::json;
using wl::test::MeetAnswer;
using wl::test::MeetRecord;
using wl::test::MeetServer;
using namespace std::chrono_literals;

// Gives each test its own server, data folder and user folder, and points the code under test at
// them through the environment.
class MeetApi : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TN_MEET", server_.base());
    env_.set("TN_CONFIG", (dir_ / "daten").string());
    env_.set("XDG_DATA_HOME", (dir_ / "benutzer").string());
  }
  // The server's log can hold other kinds of records too, so just the HTTP requests are picked, in
  // their logged order.
  std::vector<MeetRecord> requests() {
    std::vector<MeetRecord> out;
    for (auto& r : server_.records()) {
      if (r.kind == MeetRecord::Kind::Request) out.push_back(r);
    }
    return out;
  }
  // Runs one refresh in the calling thread and returns the confirmed meetings. The job starts as
  // busy and with the old error "alt", so the two checks prove that a successful run clears both
  // and does not merely leave them untouched.
  std::vector<Meeting> refresh() {
    MyMeetingsJob job{std::make_shared<Guarded<std::vector<Meeting>>>(), std::make_shared<Guarded<std::string>>("alt"),
                      std::make_shared<std::atomic<bool>>(true)};
    refresh_my_meetings(job);
    EXPECT_FALSE(job.busy->load());
    EXPECT_EQ(job.error->get(), "");
    return job.result->get();
  }

  // Members are destroyed in reverse order, so env_ goes first, while the folder and the server it
  // refers to still exist.
  MeetServer server_;
  test::TempDir dir_;
  test::ScopedEnv env_;
};

// The title goes out untrimmed, and the JSON keys are in alphabetical order, so the body can be
// compared as text. The key is made on this side: 32 bytes are 256 bits, which at 6 bits a
// character need 43 characters without padding. It must not appear in the request.
TEST_F(MeetApi, CreateSendsTheExactBodyAndMakesTheKeyHere) {
  auto created = create_meeting("  Team  ", true);
  ASSERT_TRUE(created) << created.error_text();
  EXPECT_EQ(created->id.size(), 11u);
  EXPECT_EQ(created->titel, "  Team  ");
  EXPECT_FALSE(created->passwort.empty());
  EXPECT_EQ(created->e2e.size(), 43u);
  EXPECT_TRUE(decode_key_base64url(created->e2e));  // the server's own "e2e" never reaches the record
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "POST /api/meeting");
  EXPECT_EQ(sent[0].body, R"({"termin":null,"termin_text":"","titel":"  Team  "})");
  EXPECT_EQ(sent[0].body.find(created->e2e), std::string::npos);

  auto plain = create_meeting("x", false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->e2e, "");
}

// Each set_answer replaces the one before for the same method and path. A status of 200 without an
// id fails, and a 500 fails even though its body has one.
TEST_F(MeetApi, CreateFailures) {
  server_.set_answer("POST", "/api/meeting", MeetAnswer{200, R"({"titel":"ohne id"})"});
  EXPECT_EQ(create_meeting("t", false).error_text(), "Server hat keine Meeting-ID geliefert");
  server_.set_answer("POST", "/api/meeting", MeetAnswer{500, R"({"id":"1"})"});
  EXPECT_FALSE(create_meeting("t", false));
  server_.set_answer("POST", "/api/meeting", MeetAnswer{200, "kein json"});
  EXPECT_FALSE(create_meeting("t", false));
  // The body is a valid JSON string of 1048577 letters plus two quotes. The error text checked
  // below shows that the size was the reason for the failure, not the syntax or a missing id.
  server_.set_answer("POST", "/api/meeting", MeetAnswer{200, "\"" + std::string((1 << 20) + 1, 'x') + "\""});
  EXPECT_EQ(create_meeting("t", false).error_text(), "Antwort groesser als 1 MiB");
}

// The base is joined to the path as it stands, so a slash at its end is neither removed nor
// merged.
TEST_F(MeetApi, TrailingSlashGivesADoubledSlash) {
  env_.set("TN_MEET", server_.base() + "/");
  (void)create_meeting("t", false);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].text, "POST //api/meeting");
}

// A TN_MEET that is set but empty is taken literally; the built-in https base applies when the
// variable is unset. That default must not end in a slash, because the request path already begins
// with one.
TEST_F(MeetApi, BaseComesFromTnMeetExactly) {
  env_.set("TN_MEET", "");
  EXPECT_EQ(meeting_server_base(), "");
  env_.unset("TN_MEET");
  EXPECT_EQ(meeting_server_base().rfind("https://", 0), 0u);
  EXPECT_NE(meeting_server_base().back(), '/');
}

// Distinguishes three outcomes. An unknown meeting, a 200 answer without an id and a blank id are
// removed from the file. A 500 says nothing about the meeting, so kaputt-500 stays in the file but
// is not reported as confirmed. Meetings the server knows are both kept and confirmed, in their
// old order.
TEST_F(MeetApi, PruneRemovesUnknownAndKeepsUnreachable) {
  std::string known = server_.add_meeting("Bekannt", "pw");
  save_my_meetings({Meeting{"weg-404", "", "", "", ""}, Meeting{"kaputt-500", "", "", "", ""},
                    Meeting{known, "", "", "", ""}, Meeting{"ohne-id", "", "", "", ""}, Meeting{"  ", "", "", "", ""},
                    Meeting{"a/b?c", "", "", "", ""}});
  server_.set_answer("GET", "/api/meeting/kaputt-500", MeetAnswer{500, "{}"});
  server_.set_answer("GET", "/api/meeting/ohne-id", MeetAnswer{200, R"({"titel":"x"})"});
  // The slash and the question mark in the id must be escaped; unescaped they would split the path
  // or start a query, and this answer would not match.
  server_.set_answer("GET", "/api/meeting/a%2Fb%3Fc", MeetAnswer{200, R"({"id":"a/b?c"})"});
  auto confirmed = refresh();
  std::vector<std::string> confirmed_ids;
  for (auto& m : confirmed) confirmed_ids.push_back(m.id);
  EXPECT_EQ(confirmed_ids, (std::vector<std::string>{known, "a/b?c"}));
  std::vector<std::string> kept;
  for (auto& m : load_my_meetings()) kept.push_back(m.id);
  EXPECT_EQ(kept, (std::vector<std::string>{"kaputt-500", known, "a/b?c"}));
}

// The server's answer just proves that the meeting exists. Title and password come from the local
// entry, even where the server has different ones.
TEST_F(MeetApi, PruneKeepsTheFileEntryNotTheServerAnswer) {
  std::string known = server_.add_meeting("Vom Server", "pw");
  save_my_meetings({Meeting{known, "Lokal", "geheim", "", ""}});
  auto confirmed = refresh();
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].titel, "Lokal");
  EXPECT_EQ(confirmed[0].passwort, "geheim");
}

TEST_F(MeetApi, AttendeesEscapedParsedAndKeptOnFailure) {
  auto list = std::make_shared<Guarded<std::vector<MeetAttendee>>>(std::vector<MeetAttendee>{MeetAttendee{"alt"}});
  auto poll = [&](std::string id, std::string pass) {
    AttendeesJob job{std::move(id), std::move(pass), list, std::make_shared<std::atomic<bool>>(true), {}};
    // The job is moved into the call below, which empties its pointers, so the flag needs a second
    // owner here to be read afterwards.
    auto busy = job.busy;
    poll_participants(std::move(job));
    EXPECT_FALSE(busy->load());
  };
  server_.set_answer("GET", "/api/meeting/a%2Fb/teilnehmer?pass=p%20w%C3%A4",
                     MeetAnswer{200, R"([{"name":"Anna","host":true,"tn":1}, 5, {"hand":true,"name":7}])"});
  poll(" a/b ", " p wä ");
  // Every array element yields an attendee: the number 5 becomes an empty one, and a name that is
  // not a string becomes "" while its raised hand is kept. The request matched because id and
  // password were trimmed before escaping, so " p wä " was sent as p%20w%C3%A4.
  EXPECT_EQ(list->get(), (std::vector<MeetAttendee>{MeetAttendee{"Anna", true, false, false, false, false},
                                                    MeetAttendee{}, MeetAttendee{"", false, false, false, true, false}}));
  poll("unbekannt", "x");  // 404: the list stays
  EXPECT_EQ(list->get().size(), 3u);
  server_.set_answer("GET", "/api/meeting/obj/teilnehmer?pass=x", MeetAnswer{200, R"({"name":"Anna"})"});
  poll("obj", "x");  // no array: the list stays
  EXPECT_EQ(list->get().size(), 3u);
}

TEST_F(MeetApi, WrongPasswordIsForbidden) {
  std::string id = server_.add_meeting("T", "richtig");
  auto answer = http_get_json(server_.base() + "/api/meeting/" + id + "/teilnehmer?pass=falsch");
  EXPECT_EQ(answer.error_text(), "HTTP-Status 403");
  auto fine = http_get_json(server_.base() + "/api/meeting/" + id + "/teilnehmer?pass=richtig");
  ASSERT_TRUE(fine);
  EXPECT_TRUE(fine->is_array());
}

TEST_F(MeetApi, MuteServerGivesAnErrorWithinTheLimit) {
  server_.set_api_delay(20s);
  auto started = std::chrono::steady_clock::now();
  auto answer = http_get_json(server_.base() + "/api/meeting/x", MeetHttpLimits{1s, 1s});
  EXPECT_FALSE(answer);
  // The bound lies well between the limit of 1 second and the server's delay of 20, so a slow
  // machine still passes but waiting for the real answer does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_NE(answer.error_text().find("timed out"), std::string::npos) << answer.error_text();
  EXPECT_EQ(MeetHttpLimits{}.connect, 10s);
  EXPECT_EQ(MeetHttpLimits{}.total, 30s);
}

TEST_F(MeetApi, HttpsOnlyWithTheTestAuthority) {
  MeetServer tls_server(wl::test::MeetServerOptions{true});
  env_.set("TN_MEET", tls_server.base());
  env_.unset("TN_MEET_CA");
  EXPECT_FALSE(create_meeting("t", false));
  // Between the two calls just this variable changes, so the authority file has to be looked up
  // per request and not once per process.
  env_.set("TN_MEET_CA", tls_server.ca_file().string());
  EXPECT_TRUE(create_meeting("t", false));
}

// The readable lines show id and password exactly as stored, spaces included, while the link uses
// them trimmed and escaped: " pw 1 " becomes pw%201. A blank title is replaced by a default. The
// key follows "#", a part of the address that browsers do not send to the server.
TEST(MeetInvitation, TextAndLink) {
  test::ScopedEnv env;
  env.set("TN_MEET", "https://meet.example");
  EXPECT_EQ(meeting_invitation_text(Meeting{"123-456-789", "Team", " pw 1 ", "", ""}),
            "Team\nMeeting-ID: 123-456-789\nPasswort:  pw 1 \nhttps://meet.example/?room=123-456-789&pass=pw%201");
  EXPECT_EQ(meeting_invitation_text(Meeting{" a/b? ", "   ", "x", "", " KEY_-x "}),
            "Wendloop Meet\nMeeting-ID:  a/b? \nPasswort: x\nhttps://meet.example/?room=a%2Fb%3F&pass=x#k=KEY_-x");
}

// Letters, digits and "-._~" stay as they are. Other characters are escaped byte by byte, so "ä"
// gives two escapes, and a space gives %20 and not "+".
TEST(MeetInvitation, PercentEncoding) {
  EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(percent_encode("a b/ä?&#"), "a%20b%2F%C3%A4%3F%26%23");
  EXPECT_EQ(percent_encode(""), "");
}

}  // namespace
