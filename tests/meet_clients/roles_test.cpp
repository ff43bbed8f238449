// The headless meeting roles as real processes against the loopback meeting server.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <nlohmann/json.hpp>

#include "main/meet_roles.h"
#include "meetvideo/test_pattern.h"
#include "support/meetserver/meet_server.h"
#include "support/process/child_process.h"
#include "support/relay/loop_thread.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::MeetServer;
using json = nlohmann::json;

TEST(MeetRoleArgs, DurationsThatDoNotParseTakeTheDefault) {
  // One leading plus is accepted. Words, an empty text, a negative number, a fraction and a double
  // plus each give the default 25.
  const std::pair<const char*, std::uint64_t> cases[] = {{"7", 7}, {"+7", 7}, {"zehn", 25}, {"", 25}, {"-3", 25},
                                                          {"1.5", 25}, {"++4", 25}};
  for (const auto& [text, seconds] : cases) {
    Arguments args({"wendloop", "--meetbild", "r", "p", "n", text});
    EXPECT_EQ(read_meet_role_args(args, "--meetbild", "NativBild", 25).seconds, seconds) << text;
  }
  // With nothing after the role's name, the participant name and the duration come from the
  // defaults passed in, while the room is empty.
  Arguments bare({"wendloop", "--meetbild"});
  const auto defaults = read_meet_role_args(bare, "--meetbild", "NativBild", 25);
  EXPECT_EQ(defaults.name, "NativBild");
  EXPECT_EQ(defaults.room, "");
  EXPECT_EQ(defaults.seconds, 25u);
  EXPECT_FALSE(defaults.extra);
}

TEST(MeetRoleArgs, RevocationSecond) {
  // The table follows "eight seconds before the end, but not before second 9": 25 gives 17, 18
  // gives 10, and 17 and 10 both give 9. The values are unsigned, so for 3 a plain subtraction of
  // 8 would wrap to a huge number.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{10, 9}, {25, 17}, {30, 22}, {3, 9}, {17, 9}, {18, 10}};
  for (const auto& [seconds, at] : cases) EXPECT_EQ(revocation_second(seconds), at) << seconds;
}

TEST(MeetRoleArgs, KeyIsTheFirst43CharacterArgumentThatIsAKey) {
  const std::string key = "V2VuZGxvb3AtVGVzdHNjaGx1ZXNzZWwtMDECAwUHCw0";
  const std::string not_a_key(43, '*');
  // Length alone does not decide: the search passes over 43 asterisks and goes on to the real key.
  // The last case shows that arguments before the role's name do not count.
  EXPECT_EQ(find_meeting_key(Arguments({"w", "--meetalles", "r", "p", not_a_key, key}), "--meetalles"), key);
  EXPECT_FALSE(find_meeting_key(Arguments({"w", "--meetalles", "r", "p", not_a_key}), "--meetalles"));
  EXPECT_FALSE(find_meeting_key(Arguments({"w", key, "--meetalles", "r"}), "--meetalles"));
}

class MeetRoles : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"TN_MEET", server_.base()}, {"TN_MEET_KANDIDAT", "127.0.0.1"}, {"TN_CONFIG", (dir_ / "cfg").string()},
            {"TN_LOKAL_PROBE", "127.0.0.1:9"}};
  }
  // Values in extra replace defaults with the same key, which the burst and sound server tests use
  // to change a single role's environment.
  std::unique_ptr<ChildProcess> role(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    args.insert(args.begin(), WENDLOOP_BINARY);
    auto vars = env();
    for (auto& [k, v] : extra) vars[k] = v;
    return std::make_unique<ChildProcess>(std::move(args), vars);
  }
  // The messages of one type that the participant with this name sent.
  std::vector<json> sent_by(std::string_view name, std::string_view type) const {
    // Messages carry no name of their own here, so the joins first map each connection to its
    // name. A connection without a join gets an empty name and matches no participant. Someone who
    // joins after this step is missed until the next call, so tests that wait for a message call
    // this repeatedly.
    std::map<int, std::string> names;
    for (const auto& r : server_.messages("join")) names[r.connection] = json::parse(r.text).value("name", "");
    std::vector<json> out;
    for (const auto& r : server_.messages(type)) {
      if (names[r.connection] == name) out.push_back(json::parse(r.text));
    }
    return out;
  }
  static std::string line_of(const ChildProcess& process, const std::string& start) {
    for (const auto& line : process.lines()) {
      if (line.starts_with(start)) return line;
    }
    return {};
  }

  test::TempDir dir_;
  MeetServer server_;
};

TEST_F(MeetRoles, MeettestGreetsLateJoinersAndRaisesItsHandOnce) {
  auto tester = role({"--meettest", "raum-t", "pw", "Nativ", "6"});
  ASSERT_TRUE(tester->wait_for_line(std::regex("EREIGNIS Willkommen.*"), 20s));
  // The second participant starts only once the hand is up, so a hand raised again for a late
  // joiner would show up in the count below.
  ASSERT_TRUE(test::eventually([&] { return !sent_by("Nativ", "hand").empty(); }));
  auto late = role({"--meetsteuer", "raum-t", "pw", "Spaet", "3"});
  ASSERT_TRUE(tester->wait_for_line(std::regex("EREIGNIS Dazu.*Spaet.*"), 20s));
  ASSERT_EQ(tester->wait_exit(30s), 0);
  ASSERT_EQ(late->wait_exit(30s), 0);
  const auto chats = sent_by("Nativ", "chat");
  const auto count = [&](std::string_view text) {
    return std::count_if(chats.begin(), chats.end(), [&](const json& m) { return m.value("text", "") == text; });
  };
  // Both chat texts must have gone out exactly once, however many participants came.
  EXPECT_EQ(count("Hallo aus dem nativen Client"), 1);
  EXPECT_EQ(count("Willkommen im nativen Meeting"), 1);
  EXPECT_EQ(sent_by("Nativ", "hand").size(), 1u);
  EXPECT_FALSE(line_of(*tester, "ZUSTAND Zustand { ich: ").empty());
  EXPECT_EQ(tester->lines().back(), "MEETTEST FERTIG");
}

TEST_F(MeetRoles, MeetsteuerGrantsAfterThreeSecondsAndRevokesAtNine) {
  auto control = role({"--meetsteuer", "raum-s", "pw", "NativSteuer", "10", "555666777"});
  ASSERT_EQ(control->wait_exit(40s), 0);
  const auto remotes = sent_by("NativSteuer", "remote");
  // The checks below index the first two messages, the grant and then the revocation, so fewer
  // than two must stop the test here.
  ASSERT_GE(remotes.size(), 2u);
  EXPECT_EQ(remotes[0]["on"], true);
  EXPECT_EQ(remotes[0]["tnid"], "555666777");
  EXPECT_EQ(remotes[1]["on"], false);
  std::vector<std::chrono::steady_clock::time_point> at;
  // These times come from the server's records of all senders. That is sound only because this
  // role is alone on the server.
  for (const auto& r : server_.messages("remote")) at.push_back(r.at);
  ASSERT_GE(at.size(), 2u);
  // Granted at elapsed 3, revoked at 9: about six seconds apart.
  const auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(at[1] - at[0]);
  // The bounds leave one second below and two above the expected six, for roles that act on whole
  // elapsed seconds and for a loaded machine.
  EXPECT_GE(apart, 5000ms);
  EXPECT_LE(apart, 8000ms);
  EXPECT_FALSE(line_of(*control, "STEUERTEST FREIGEGEBEN 555666777").empty());
  EXPECT_FALSE(line_of(*control, "STEUERTEST ANGEBOT peer=").empty());
  EXPECT_FALSE(line_of(*control, "STEUERTEST ANGEBOT peer=1 tnid=-").empty());
  // The role is alone in the room and is itself peer 1, so the two offers counted are its own
  // grant and its own revocation coming back from the server.
  EXPECT_FALSE(line_of(*control, "STEUERTEST ZUSTAND ich=1 leute=1 angebote=2").empty()) << control->output();
  EXPECT_EQ(control->lines().back(), "STEUERTEST FERTIG");
}

// Mean brightness of the moving test pattern, as the receiver's decoder reports it (0 to 1).
double pattern_brightness() {
  // Uses the size that the receiver is expected to report, 640x360, and takes one picture as the
  // measure for the whole moving pattern.
  TestPattern pattern{640, 360, 0};
  const Bytes rgb = next_test_pattern(pattern);
  double sum = 0;
  // The weights add up to 1, so a white pixel gives 255 and the result after the division by 255
  // is 1. The bound i + 2 keeps the last read inside the buffer.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) sum += 0.299 * rgb[i] + 0.587 * rgb[i + 1] + 0.114 * rgb[i + 2];
  return sum / (rgb.size() / 3) / 255.0;
}

TEST_F(MeetRoles, MeetbildReachesMeetempfang) {
  auto sender = role({"--meetbild", "raum-b", "pw", "NativBild", "12"});
  // Waits for the sender's offer, so the receiver joins a room that already has a picture to
  // subscribe to.
  ASSERT_TRUE(test::eventually([&] { return !sent_by("NativBild", "offer").empty(); }));
  auto receiver = role({"--meetempfang", "raum-b", "pw", "NativAuge", "10"});
  ASSERT_EQ(receiver->wait_exit(60s), 0);
  ASSERT_EQ(sender->wait_exit(60s), 0);
  // The groups are the frames received, the pictures decoded and the brightness. regex_match needs
  // the whole line, hence the open end.
  const std::regex numbers(R"(ZAHLEN kamera_rahmen=(\d+) kamera_bilder=(\d+) \[peer\d+=640x360 hell=([0-9.]+)\].*)");
  std::smatch match;
  const std::string line = line_of(*receiver, "ZAHLEN ");
  ASSERT_TRUE(std::regex_match(line, match, numbers)) << receiver->output();
  EXPECT_GT(std::stoi(match[2]), 0);
  // Encoding loses detail and the pattern moves, so 0.08 is allowed, about 20 of 255 levels. A
  // black picture would still be told apart as long as the pattern's mean is above that.
  EXPECT_NEAR(std::stod(match[3]), pattern_brightness(), 0.08);
  EXPECT_FALSE(line_of(*receiver, "SPUR mid=1 peer=1 art= bildschirm=false").empty()) << receiver->output();
  EXPECT_FALSE(line_of(*sender, "EREIGNIS Antwort eingespielt").empty());
  EXPECT_TRUE(std::regex_search(line_of(*sender, "ZAHLEN "), std::regex("verbunden=true bilder_kodiert=[1-9]")));
  EXPECT_EQ(receiver->lines().back(), "EMPFANGSTEST FERTIG");
}

TEST_F(MeetRoles, MeettonBurstComesOnceAfterFourSeconds) {
  auto tone = role({"--meetton", "raum-ton", "pw", "NativTon", "7"}, {{"TN_MEET_BURST", "50"}});
  ASSERT_TRUE(tone->wait_for_line(std::regex("ANGEBOT \\d+ Zeichen, mid 0"), 20s));
  // The clock starts when the test sees the offer line, which can be a little after the role began
  // to count. The lower limit is therefore 3.5 s and not the full four.
  const auto started = std::chrono::steady_clock::now();
  // 50 frames of 20 ms each make the 1000 ms of sound in the line.
  ASSERT_TRUE(tone->wait_for_line(std::regex("SCHWALL 50 Rahmen auf einmal eingespeist \\(1000 ms Ton\\)"), 20s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3500ms);
  ASSERT_EQ(tone->wait_exit(30s), 0);
  const auto lines = tone->lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("SCHWALL"); }), 1);
  EXPECT_FALSE(line_of(*tone, "STAU hoechstens ").empty());

  // The same role without TN_MEET_BURST must run to its end with no burst line.
  auto quiet = role({"--meetton", "raum-ton2", "pw", "NativTon", "5"});
  ASSERT_EQ(quiet->wait_exit(30s), 0);
  EXPECT_TRUE(line_of(*quiet, "SCHWALL").empty());
  EXPECT_EQ(quiet->lines().back(), "TONTEST FERTIG");
}

TEST_F(MeetRoles, SetUpFailureLineEndsWithExitCodeOne) {
  // No sound server: the microphone role cannot start its devices.
  auto mic = role({"--meetmik", "raum-m", "pw", "x", "3"}, {{"PULSE_SERVER", "unix:" + (dir_ / "keiner").string()}});
  ASSERT_EQ(mic->wait_exit(30s), 1);
  EXPECT_FALSE(line_of(*mic, "MIKROTEST FEHLER Geraete: ").empty()) << mic->output();
}

}  // namespace
}  // namespace wl
