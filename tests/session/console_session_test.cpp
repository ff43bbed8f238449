// The program itself: a headless host and command-line viewers as separate processes, through the
// loopback test relay.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "crypto/handshake.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;

// What the relay saw of one viewer run, from record `from` on: the link that sent the viewer hello, whether
// it has ended, and whether the host's acceptance came by before that end.
struct ViewerRun {
  std::optional<int> link;
  bool ended = false;
  bool accepted_before_end = false;
};

ViewerRun viewer_run(const std::vector<RelayRecord>& records, std::size_t from) {
  auto tagged = [](const RelayRecord& r, std::uint8_t tag) {
    return r.kind == RelayRecord::Kind::Binary && !r.data.empty() && static_cast<std::uint8_t>(r.data[0]) == tag;
  };
  ViewerRun run;
  bool accepted = false;
  for (std::size_t i = from; i < records.size() && !run.ended; ++i) {
    const RelayRecord& r = records[i];
    if (!run.link && tagged(r, handshake_tag::viewer_hello)) run.link = r.connection;
    if (tagged(r, handshake_tag::accepted) && r.connection != run.link) accepted = true;
    if (run.link && r.connection == *run.link && r.kind == RelayRecord::Kind::Disconnected) {
      run.ended = true;
      run.accepted_before_end = accepted;
    }
  }
  return run;
}

class ConsoleSession : public ::testing::Test {
 protected:
  std::map<std::string, std::string> environment(const std::string& folder) {
    std::filesystem::create_directories(root_ / folder);
    return {{"TN_RELAY", relay_.url()},        {"TN_ALLOW_INSECURE_RELAY", "1"},
            {"TN_CONFIG", (root_ / folder).string()}, {"HOME", (root_ / folder).string()},
            {"TN_STUN", ""},                   {"TN_LOKAL_PROBE", "127.0.0.1:9"},
            {"TN_PASSWORD", "konsole-pw"},     {"TN_REGISTRY_DIR", (root_ / folder / "registry").string()},
            {"ProgramData", (root_ / folder / "programdata").string()}};
  }

  // Starts the headless host and returns its ID once it has one.
  std::string start_host(std::map<std::string, std::string> extra = {}) {
    auto env = environment("host");
    for (auto& [k, v] : extra) env[k] = v;
    host_ = std::make_unique<ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY, "--headless"}, env);
    auto id = host_->wait_for_line(std::regex(R"(^ID (\d{9,10}) \| )"), 30s);
    if (!id) ADD_FAILURE() << host_->output();
    return id ? (*id)[1] : std::string();
  }

  TempDir root_;
  TestRelay relay_;
  std::unique_ptr<ChildProcess> host_;
};

TEST_F(ConsoleSession, ConnectWithThePasswordReportsOk) {
  const std::string id = start_host();
  ASSERT_FALSE(id.empty());
  ChildProcess viewer({WENDLOOP_BINARY, "--connect", id, "konsole-pw", "0"}, environment("viewer"));
  ASSERT_EQ(viewer.wait_exit(60s), 0) << viewer.output();
  EXPECT_TRUE(viewer.wait_for_line(std::regex(R"(^OK: 0 Frames in \d+\.\ds, .* ms rtt, Cursor \(0, 0, false\)$)"), 1s))
      << viewer.output();
  EXPECT_TRUE(viewer.wait_for_line(std::regex(R"(^Transport: (Relay|direkt \(P2P\)) \(\d+ Bilder direkt)"), 1s));
}

TEST_F(ConsoleSession, WrongPasswordFailsWithExitCodeOne) {
  const std::string id = start_host();
  ASSERT_FALSE(id.empty());
  ChildProcess viewer({WENDLOOP_BINARY, "--connect", id, "falsch"}, environment("viewer"));
  ASSERT_EQ(viewer.wait_exit(60s), 1) << viewer.output();
  EXPECT_TRUE(viewer.wait_for_line(std::regex("^FAIL: Fehler: Passwort falsch$"), 1s)) << viewer.output();
  EXPECT_TRUE(host_->wait_for_line(std::regex(R"(\| Sitzung beendet: falsches Passwort$)"), 20s)) << host_->output();
}

TEST_F(ConsoleSession, WrongPasswordWithTargetZeroFailsWithExitCodeOne) {
  const std::string id = start_host();
  ASSERT_FALSE(id.empty());
  ChildProcess viewer({WENDLOOP_BINARY, "--connect", id, "falsch", "0"}, environment("viewer"));
  ASSERT_EQ(viewer.wait_exit(60s), 1) << viewer.output();
  EXPECT_TRUE(viewer.wait_for_line(std::regex("^FAIL: Fehler: Passwort falsch$"), 1s)) << viewer.output();
  EXPECT_EQ(viewer.output().find("OK: "), std::string::npos) << viewer.output();
}

// With a slow relay no handshake is done by the first console round: a target of 0 must still wait for the
// host's acceptance. The relay's records show the order: the viewer's link ends after the acceptance came by.
TEST_F(ConsoleSession, TargetZeroReportsOkOnlyAfterTheHostAccepted) {
  const std::string id = start_host({{"TN_AUTOCONFIRM", "1"}});
  ASSERT_FALSE(id.empty());
  relay_.set_forward_delay(1s);
  struct Case {
    std::vector<std::string> args;
    std::string ok_line;
  };
  const std::vector<Case> cases = {
      {{"--connect", id, "konsole-pw", "0"}, R"(^OK: 0 Frames in \d+\.\ds, .* ms rtt, Cursor \(.*\)$)"},
      {{"--ask", id, "0"}, R"(^OK: 0 Frames in \d+\.\ds, Code \d{4}$)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const std::size_t records_before = relay_.records().size();
    std::vector<std::string> argv{WENDLOOP_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess viewer(argv, environment("viewer"));
    ASSERT_EQ(viewer.wait_exit(90s), 0) << viewer.output();
    EXPECT_TRUE(viewer.wait_for_line(std::regex(c.ok_line), 1s)) << viewer.output();

    ASSERT_TRUE(relay_.wait_for([&](const auto& records) { return viewer_run(records, records_before).ended; }));
    EXPECT_TRUE(viewer_run(relay_.records(), records_before).accepted_before_end) << viewer.output();
  }
}

TEST_F(ConsoleSession, AskIsAllowedByAutoconfirmAndShowsTheCode) {
  const std::string id = start_host({{"TN_AUTOCONFIRM", "1"}});
  ASSERT_FALSE(id.empty());
  ChildProcess viewer({WENDLOOP_BINARY, "--ask", id, "0"}, environment("viewer"));
  ASSERT_EQ(viewer.wait_exit(60s), 0) << viewer.output();
  EXPECT_TRUE(viewer.wait_for_line(std::regex(R"(^OK: 0 Frames in \d+\.\ds, Code \d{4}$)"), 1s)) << viewer.output();
}

TEST_F(ConsoleSession, OfflineIdFails) {
  ChildProcess viewer({WENDLOOP_BINARY, "--connect", "111222333", "x"}, environment("viewer"));
  ASSERT_EQ(viewer.wait_exit(60s), 1) << viewer.output();
  EXPECT_TRUE(viewer.wait_for_line(std::regex("^FAIL: Fehler: ID ist nicht online$"), 1s)) << viewer.output();
}

TEST_F(ConsoleSession, PicturesFromAScreenReachTheTarget) {
  std::string why;
  auto server = XServer::start({.width = 640, .height = 480}, &why);
  if (!server) GTEST_SKIP() << "kein X-Server fuer den Test: " << why;
  const std::string id = start_host({{"DISPLAY", server->display()}});
  ASSERT_FALSE(id.empty());
  auto env = environment("viewer");
  env["DISPLAY"] = server->display();
  ChildProcess viewer({WENDLOOP_BINARY, "--connect", id, "konsole-pw", "3"}, env);
  ASSERT_EQ(viewer.wait_exit(60s), 0) << viewer.output();
  // Lines are matched in the order they came.
  EXPECT_TRUE(viewer.wait_for_line(std::regex(R"(^monitor 0: .* 640x480$)"), 1s)) << viewer.output();
  EXPECT_TRUE(viewer.wait_for_line(std::regex(R"(^frame \d+ 640x480$)"), 1s)) << viewer.output();
  EXPECT_TRUE(viewer.wait_for_line(std::regex(R"(^OK: 3 Frames in )"), 1s)) << viewer.output();
}

// The JPEG way reads the screen as RGB tiles: the host must keep delivering them and stay alive.
TEST_F(ConsoleSession, JpegPicturesReachTheTargetAndTheHostLivesOn) {
  std::string why;
  auto server = XServer::start({.width = 800, .height = 600}, &why);
  if (!server) GTEST_SKIP() << "kein X-Server fuer den Test: " << why;
  const std::string id = start_host({{"DISPLAY", server->display()}, {"TN_NOH264", "1"}});
  ASSERT_FALSE(id.empty());
  auto env = environment("viewer");
  env["TN_NOH264"] = "1";
  ChildProcess viewer({WENDLOOP_BINARY, "--connect", id, "konsole-pw", "10"}, env);
  ASSERT_EQ(viewer.wait_exit(90s), 0) << viewer.output() << "\n--- Host:\n" << host_->output();
  EXPECT_TRUE(viewer.wait_for_line(std::regex(R"(^frame \d+ 800x600$)"), 1s)) << viewer.output();
  EXPECT_TRUE(viewer.wait_for_line(std::regex(R"(^OK: \d+ Frames in )"), 1s)) << viewer.output();
  EXPECT_FALSE(host_->wait_exit(1500ms)) << host_->output();
  // A second session on the same host process still gets its pictures.
  ChildProcess again({WENDLOOP_BINARY, "--connect", id, "konsole-pw", "3"}, env);
  ASSERT_EQ(again.wait_exit(90s), 0) << again.output() << "\n--- Host:\n" << host_->output();
}

}  // namespace
}  // namespace wl::test
