// The command-line modes as processes: console viewers against a headless host (or an in-process
// host where the test must read the host's own state), the input self-test and the headless lines.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "session/session_fixture.h"
#include "support/process/child_process.h"
#include "support/xserver/x_server.h"

// Xlib last: it defines macros (Status, None) that clash with our names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace wl::test {
namespace {

using namespace std::chrono_literals;

// Gives each process its own home, settings and registry folder, so host and viewer do not share
// state although they run on one machine. The probe targets stay on the loopback address. The
// password must match the "konsole-pw" that the tests pass on the viewer's command line.
std::map<std::string, std::string> process_env(const std::filesystem::path& folder, const std::string& relay_url) {
  std::filesystem::create_directories(folder);
  return {{"TN_RELAY", relay_url},
          {"TN_ALLOW_INSECURE_RELAY", "1"},
          {"TN_CONFIG", (folder / "cfg").string()},
          {"HOME", folder.string()},
          {"TN_STUN", ""},
          {"TN_LOKAL_PROBE", "127.0.0.1:9"},
          {"TN_PROBE_ZIELE", "127.0.0.1:9"},
          {"TN_PASSWORD", "konsole-pw"},
          {"TN_REGISTRY_DIR", (folder / "registry").string()},
          {"ProgramData", (folder / "programdata").string()}};
}

// The id stays empty if the host printed no status line in time; tests assert on it before they
// start a viewer.
struct HostProcess {
  std::unique_ptr<ChildProcess> process;
  std::string id;
};

HostProcess start_host_process(std::map<std::string, std::string> env) {
  HostProcess host;
  host.process = std::make_unique<ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY, "--headless"}, env);
  // The first line with an ID of 9 or 10 digits is the sign that a viewer has something to connect
  // to. Group 1 of the match is the bare number.
  auto match = host.process->wait_for_line(std::regex(R"(^ID (\d{9,10}) \| )"), 30s);
  if (match) host.id = (*match)[1];
  return host;
}

// An unreadable file gives an empty string, which cannot equal the 64 hex digits of a file that
// was read.
std::string sha256_of(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return "";
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), digest);
  return hex_lower(digest);
}

// The in-process host of the session fixture; the viewer is the real --ask process.
using AskMode = RemoteSession;

TEST_F(AskMode, AllowedRequestPrintsTheCodeTheHostShows) {
  // Set before the host starts, because nobody is there to accept the request by hand.
  env_.set("TN_AUTOCONFIRM", "1");
  start_host();
  auto env = process_env(folders_.root / "viewer", relay.url());
  ChildProcess viewer({WENDLOOP_BINARY, "--ask", host_id, "0"}, env);
  ASSERT_EQ(viewer.wait_exit(60s), 0) << viewer.output();
  // The viewer has already ended, so its line is in the collected output and a short wait is
  // enough.
  auto line = viewer.wait_for_line(std::regex(R"(^OK: \d+ Frames in \d+\.\ds, Code (\d{4})$)"), 1s);
  ASSERT_TRUE(line) << viewer.output();
  EXPECT_EQ((*line)[1], host->session_code.get());
}

// Each test gets a fresh folder and relay. Both outlive the child processes, which are locals of
// the test bodies.
class ConsoleModes : public ::testing::Test {
 protected:
  TempDir root;
  TestRelay relay;
};

TEST_F(ConsoleModes, MonitorChoiceOnATwoMonitorHost) {
  std::string why;
  auto server = XServer::start({.width = 1024, .height = 768, .kind = XServerKind::XorgDummy,
                                .second_monitor = XServerSize{800, 600}}, &why);
  if (!server) GTEST_SKIP() << "kein Xorg mit Dummy-Treiber: " << why;
  auto env = process_env(root / "host", relay.url());
  env["DISPLAY"] = server->display();
  auto host = start_host_process(env);
  ASSERT_FALSE(host.id.empty()) << host.process->output();
  ChildProcess viewer({WENDLOOP_BINARY, "--connect", host.id, "konsole-pw", "3", "--monitor", "1"},
                      process_env(root / "viewer", relay.url()));
  ASSERT_EQ(viewer.wait_exit(60s), 0) << viewer.output();
  // The monitor list and the switch may come in either order: the connection can be up first.
  const std::string out = viewer.output();
  // The multiline flag lets ^ and $ match at every line of the joined output, so each pattern is
  // looked for on its own, whatever the order.
  for (const char* line : {R"(^monitor 0: .*$)", R"(^monitor 1: .* 800x600$)", R"(^switching to monitor 1$)",
                           R"(^monitor active 1 -> 800x600$)"}) {
    EXPECT_TRUE(std::regex_search(out, std::regex(line, std::regex::multiline))) << line << "\n" << out;
  }
}

TEST_F(ConsoleModes, SendFileArrivesIdenticalInTheHostsDownloadFolder) {
  // The session threads (and with them the file receiver) run only while the host can capture.
  std::string why;
  auto server = XServer::start({.width = 640, .height = 480}, &why);
  if (!server) GTEST_SKIP() << why;
  auto env = process_env(root / "host", relay.url());
  env["DISPLAY"] = server->display();
  auto host = start_host_process(env);
  ASSERT_FALSE(host.id.empty()) << host.process->output();
  auto source = root / "payload.bin";
  {
    // The fixed seed makes the same file on each run, and random bytes leave compression nothing
    // to gain.
    std::mt19937_64 random(42);
    // 20 * 1024 * 1024 is the 20971520 that the viewer's success line has to name.
    std::string data(20 * 1024 * 1024, '\0');
    for (auto& c : data) c = static_cast<char>(random());
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the viewer starts.
    std::ofstream(source, std::ios::binary) << data;
  }
  ChildProcess viewer({WENDLOOP_BINARY, "--connect", host.id, "konsole-pw", "--sendfile", source.string()},
                      process_env(root / "viewer", relay.url()));
  ASSERT_EQ(viewer.wait_exit(150s), 0) << viewer.output();
  EXPECT_TRUE(viewer.wait_for_line(std::regex("^sending file " + source.string() + "$"), 1s)) << viewer.output();
  EXPECT_TRUE(viewer.wait_for_line(std::regex(R"(^FILE OK: payload\.bin \(20971520 Bytes\)$)"), 1s)) << viewer.output();
  // The host's HOME is its own test folder, so its download folder lies below that and not in the
  // home of whoever runs the tests.
  auto received = root / "host" / "Downloads" / "Wendloop" / "payload.bin";
  // The viewer's success line is only its own word; the digests compare what really reached the
  // host's disk.
  EXPECT_EQ(sha256_of(received), sha256_of(source));
}

TEST_F(ConsoleModes, HeadlessPrintsStatusEveryTwoSecondsOnceItHasAnId) {
  auto env = process_env(root / "host", relay.url());
  ChildProcess host({WENDLOOP_BINARY, "--headless"}, env);
  ASSERT_TRUE(host.wait_for_line(std::regex("^Wendloop headless host, relay = " + relay.url() + "$"), 20s));
  ASSERT_TRUE(host.wait_for_line(std::regex("^password = konsole-pw$"), 5s));
  std::vector<std::chrono::steady_clock::time_point> seen;
  for (int i = 0; i < 3; ++i) {
    auto line = host.wait_for_line(std::regex(R"(^ID \d{9,10} \| .+ \| Keine aktive Sitzung$)"), 10s);
    ASSERT_TRUE(line) << host.output();
    // This is the time at which the test saw the line, so scheduling delays are part of it.
    seen.push_back(std::chrono::steady_clock::now());
  }
  // Measured from the second line to the third, so the irregular start does not count. The limits
  // leave 0.5 s below and 1.5 s above the two seconds.
  auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(seen[2] - seen[1]).count();
  EXPECT_GT(gap, 1500);
  EXPECT_LT(gap, 3500);
}

// Watches the host display: NumLock indicator changes and whether Ctrl is held.
class HostDisplayWatch {
 public:
  // Without a display no thread starts, and ok() tells the caller; pointer() and control_held()
  // may be used only after ok() returned true.
  explicit HostDisplayWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  // The thread has to be joined before the display is closed, since it may be in the middle of an
  // Xlib call on it.
  ~HostDisplayWatch() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  int numlock_changes() const { return changes_.load(); }
  std::pair<int, int> pointer() {
    // The polling thread and the test share one Display connection; the mutex lets only one of
    // them use it at a time.
    std::lock_guard guard(mutex_);
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }
  bool control_held() {
    std::lock_guard guard(mutex_);
    char keys[32];
    // Fills 32 bytes with one bit per key code: key code 37 is bit 5 of byte 4.
    XQueryKeymap(display_, keys);
    for (KeySym sym : {XK_Control_L, XK_Control_R}) {
      KeyCode code = XKeysymToKeycode(display_, sym);
      // Key code 0 means that the keyboard has no such key, so its bit says nothing.
      if (code && (keys[code / 8] & (1 << (code % 8)))) return true;
    }
    return false;
  }

 private:
  void run(std::stop_token stop) {
    // The state at the start is the baseline, so a NumLock that was already on is not counted.
    unsigned last = numlock_state();
    while (!stop.stop_requested()) {
      unsigned now = numlock_state();
      if (now != last) ++changes_;
      last = now;
      // A lock that goes on and off again within one pause of 20 ms is missed.
      std::this_thread::sleep_for(20ms);
    }
  }
  unsigned numlock_state() {
    std::lock_guard guard(mutex_);
    unsigned state = 0;
    XkbGetIndicatorState(display_, XkbUseCoreKbd, &state);
    return state & 2u;  // NumLock is the second indicator of the core keyboard
  }
  Display* display_;
  // Guards the calls on display_; the counter is atomic and can be read without it.
  std::mutex mutex_;
  std::atomic<int> changes_{0};
  std::jthread thread_;
};

TEST_F(ConsoleModes, InputTestDrivesTheHostAndGetsItsClipboard) {
  std::string why;
  auto server = XServer::start({.width = 1280, .height = 720}, &why);
  if (!server) GTEST_SKIP() << why;
  // Starts before the host and the tester, so that the baseline is taken before any key is sent.
  HostDisplayWatch watch(server->display());
  ASSERT_TRUE(watch.ok());
  // The host's clipboard already holds a text: the host sends it when the session starts.
  ASSERT_EQ(std::system(("printf host-text | DISPLAY=" + server->display() + " xclip -selection clipboard").c_str()), 0);
  auto env = process_env(root / "host", relay.url());
  env["DISPLAY"] = server->display();
  auto host = start_host_process(env);
  ASSERT_FALSE(host.id.empty()) << host.process->output();
  ChildProcess tester({WENDLOOP_BINARY, "--inputtest", host.id, "konsole-pw"}, process_env(root / "viewer", relay.url()));
  ASSERT_EQ(tester.wait_exit(90s), 0) << tester.output();
  EXPECT_TRUE(tester.wait_for_line(std::regex(R"(^verbunden nach \d+ ms$)"), 1s)) << tester.output();
  EXPECT_TRUE(tester.wait_for_line(std::regex(R"(^\[ *\d+ ms\] Zwischenablage -> TN-CLIP-\d+$)"), 1s));
  EXPECT_TRUE(tester.wait_for_line(std::regex(R"(Zwischenablage-Update\(s\) vom Host empfangen$)"), 1s));
  EXPECT_TRUE(tester.wait_for_line(std::regex(R"(^OK: inputtest durch, Remote 1280x720, )"), 1s)) << tester.output();
  EXPECT_EQ(watch.numlock_changes(), 2);  // tapped twice: on, then off again
  auto [x, y] = watch.pointer();
  // 2500/10000 of the screen, then 300 px right and 240 px down in relative steps.
  EXPECT_NEAR(x, 320 + 300, 8);
  // A quarter of 720 is 180, so y should end near 420 and x near 620; 8 px of deviation are
  // allowed.
  EXPECT_NEAR(y, 180 + 240, 8);
  EXPECT_FALSE(watch.control_held());  // the release command freed it
}

// The host keeps its clipboard to itself (marker "noclip"): the run still prints its summary, but fails.
TEST_F(ConsoleModes, InputTestWithoutClipboardFromTheHostFails) {
  std::string why;
  auto server = XServer::start({.width = 640, .height = 480}, &why);
  if (!server) GTEST_SKIP() << why;
  auto env = process_env(root / "host", relay.url());
  env["DISPLAY"] = server->display();
  // process_env creates only the folder above, and ofstream makes no folders, so without this the
  // marker would silently not be written. It has to exist before the host starts.
  std::filesystem::create_directories(root / "host" / "cfg");
  std::ofstream(root / "host" / "cfg" / "noclip") << "";
  auto host = start_host_process(env);
  ASSERT_FALSE(host.id.empty()) << host.process->output();
  ChildProcess tester({WENDLOOP_BINARY, "--inputtest", host.id, "konsole-pw"}, process_env(root / "viewer", relay.url()));
  // The exit code carries the failure, because the "OK" summary is printed in this case as well.
  ASSERT_EQ(tester.wait_exit(90s), 1) << tester.output();
  EXPECT_TRUE(tester.wait_for_line(std::regex(R"(FEHLER: keine Zwischenablage vom Host bekommen$)"), 1s)) << tester.output();
  EXPECT_TRUE(tester.wait_for_line(std::regex(R"(^OK: inputtest durch, Remote 640x480, )"), 1s)) << tester.output();
}

}  // namespace
}  // namespace wl::test
