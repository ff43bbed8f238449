/*
 * Brings up a remote session between a separate host process and a viewer in the test process, and
 * takes it down again. SetUp builds the displays, sound server, environment, viewer state and
 * viewer threads. A test then calls start_host, which reads the host's ID from its output, and
 * connect_viewer, which needs that ID. TearDown ends the viewer before the host and the threads
 * last. The free functions poll conditions and read process figures and command output for the
 * tests.
 */
#include "e2e/road_fixture.h"

#include <dirent.h>

#include <cstdio>
#include <optional>
#include <fstream>
#include <regex>
#include <sstream>

#include "shared/runtime.h"

namespace wl::test {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // Checks once more after the deadline, so a condition that became true during the last sleep
  // still counts. With a zero timeout this is the only check.
  return condition();
}

ViewerRuntime::ViewerRuntime() {
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

// The threads must be joined before the members go: destroying a joinable std::thread terminates
// the process, and run() still uses io_. stop() makes run() return even when handlers are pending.
ViewerRuntime::~ViewerRuntime() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
}

std::size_t thread_count(pid_t pid) {
  std::size_t count = 0;
  const auto folder = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      // Skips "." and "..", which readdir also returns; the other entries are one per thread. A
      // process that is gone gives 0.
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

std::string thread_names(pid_t pid) {
  std::map<std::string, int> names;
  const auto folder = std::filesystem::path("/proc/" + std::to_string(pid) + "/task");
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty loop, and so an empty text,
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  std::string text;
  for (const auto& [name, count] : names) text += name + " x" + std::to_string(count) + "; ";
  return text;
}

std::uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stoull skips the blanks after the six characters of the label and stops at the unit: "VmRSS:
    // 5120 kB" gives 5120. Without such a line the result is 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

std::optional<std::string> command_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
  // The pipe is read to its end first, so the command cannot block on a full pipe. Output already
  // collected is dropped when the exit status is not zero.
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

RemoteRoad::RemoteRoad() : stun_(StunResponderOptions{}) {}

RemoteRoad::~RemoteRoad() = default;

void RemoteRoad::SetUp() {
  std::string why;
  host_x_ = XServer::start({.width = kHostWidth,
                            .height = kHostHeight,
                            .kind = XServerKind::XorgDummy,
                            .second_monitor = XServerSize{kSecondWidth, kSecondHeight}},
                           &why);
  // Skipping returns from SetUp at once, yet TearDown still runs. The members created further down
  // are then null, which is why TearDown tests viewer_stop and host_ before using them.
  if (!host_x_) GTEST_SKIP() << "Xorg mit dem Dummy-Treiber startet hier nicht: " << why;
  viewer_x_ = XServer::start({.width = 640, .height = 480}, &why);
  ASSERT_TRUE(viewer_x_) << why;
  viewer_x_->use_for_process();
  pulse_ = std::make_unique<PulseServer>();
  if (!pulse_->running()) GTEST_SKIP() << "PulseAudio startet hier nicht: " << pulse_->error();
  ASSERT_TRUE(stun_.ok());

  for (const char* folder : {"viewer_config", "viewer_programdata", "viewer_registry", "viewer_downloads"}) {
    std::filesystem::create_directories(root_ / folder);
  }
  env_.set("TN_ALLOW_INSECURE_RELAY", "1");
  env_.set("TN_STUN", stun_.address());
  env_.set("TN_LOKAL_PROBE", "127.0.0.1:9");
  env_.set("TN_PROBE_ZIELE", "127.0.0.1:" + std::to_string(relay_.port()));
  env_.set("TN_CONFIG", (root_ / "viewer_config").string());
  env_.set("ProgramData", (root_ / "viewer_programdata").string());
  env_.set("TN_REGISTRY_DIR", (root_ / "viewer_registry").string());
  // Removes values inherited from the calling shell, which would otherwise make the session depend
  // on where the test is started.
  for (const char* name : {"TN_RELAY_CA", "TN_NOP2P", "TN_NOH264", "TN_AUTOCONFIRM", "TN_AUDIO_TONE", "TN_AUDIO_MIC"}) {
    env_.unset(name);
  }
  install_process_runtime();

  viewer = make_viewer_state();
  viewer_runtime_ = std::make_unique<ViewerRuntime>();
}

SharedHost RemoteRoad::make_viewer_state() {
  auto state = std::make_shared<SharedHostState>();
  state->relay_url = relay_.url();
  state->device_name.set("E2E-Betrachter");
  state->download_folder.set(root_ / "viewer_downloads");
  return state;
}

// The viewer session runs on viewer_runtime_, so it gets up to 20 seconds to end while its
// threads, the host and the relay are still there.
void RemoteRoad::TearDown() {
  if (viewer_stop) {
    viewer_stop->stop();
    EXPECT_TRUE(eventually([&] { return viewer_ended(); }, 20s)) << "die Betrachtersitzung endet nicht";
  }
  // A host that died on its own (a signal leaves no line of output) must show as such in the failure.
  std::optional<int> ended_by_itself;
  if (host_) {
    // Asks without waiting and before the kill below; afterwards an exit caused by this function
    // could not be told from one the host made by itself.
    ended_by_itself = host_->wait_exit(0ms);
    host_->kill(15);
    host_->wait_exit(10s);
  }
  if (HasFailure() && host_) {
    std::fprintf(stderr, "---- Host-Ausgabe ----\n%s\n", host_log().c_str());
    if (ended_by_itself) std::fprintf(stderr, "---- Host endete vor dem Testende: Code %d ----\n", *ended_by_itself);
  }
  viewer_runtime_.reset();
}

void RemoteRoad::start_host(const std::map<std::string, std::string>& extra_env) {
  for (const char* folder : {"host_config", "host_home", "host_programdata", "host_registry"}) {
    std::filesystem::create_directories(root_ / folder);
  }
  std::map<std::string, std::string> env = {
      {"DISPLAY", host_x_->display()},
      {"TN_RELAY", relay_.url()},
      {"TN_PASSWORD", kHostPassword},
      {"TN_NAME", "E2E-Host"},
      {"TN_CONFIG", (root_ / "host_config").string()},
      {"HOME", (root_ / "host_home").string()},
      {"USERPROFILE", (root_ / "host_home").string()},
      {"ProgramData", (root_ / "host_programdata").string()},
      {"TN_REGISTRY_DIR", (root_ / "host_registry").string()},
  };
  // Applied last, so a test can replace a default as well as add to it: passing TN_NAME overrides
  // "E2E-Host".
  for (const auto& [name, value] : extra_env) env[name] = value;
  host_ = std::make_unique<ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY, "--headless"}, env);
  auto id_line = host_->wait_for_line(std::regex(R"(^ID (\d{9,10}) \|)"), 30s);
  // A failed ASSERT returns only from this helper, not from the test that called it; host_id then
  // keeps its old value.
  ASSERT_TRUE(id_line) << "der Host meldet keine ID:\n" << host_log();
  host_id = (*id_line)[1];
}

void RemoteRoad::connect_viewer() {
  viewer_stop = spawn_viewer_session(viewer_runtime_->io().get_executor(), viewer, host_id, kHostPassword);
  ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); }, 30s))
      << "Betrachter: " << viewer->viewer_status.get() << "\n" << host_log();
}

void RemoteRoad::disconnect_viewer() {
  ASSERT_TRUE(viewer_stop);
  // Stopping is only a request, so the end is polled. Clearing viewer_stop afterwards keeps
  // TearDown from stopping the same session again.
  viewer_stop->stop();
  ASSERT_TRUE(eventually([&] { return viewer_ended(); }, 20s)) << viewer->viewer_status.get();
  viewer_stop.reset();
}

std::optional<int> RemoteRoad::host_relay_connection() const {
  std::optional<int> found;
  // Goes through all records without stopping at a hit, so after a reconnect the newest
  // registration wins. Before the first one the result is empty.
  for (const auto& record : relay_.records()) {
    if (record.kind == RelayRecord::Kind::Text && record.data.find("\"host_register\"") != std::string::npos) {
      found = record.connection;
    }
  }
  return found;
}

std::optional<std::string> RemoteRoad::host_output_mode(const std::string& output) const {
  auto text = command_output("xrandr -display " + host_x_->display() + " --query 2>/dev/null");
  if (!text) return std::nullopt;
  // "DUMMY0 connected primary 1280x720+0+0 ..." gives the mode in use.
  std::regex line("^" + output + R"( connected[^0-9]*(\d+x\d+)\+)");
  std::istringstream in(*text);
  std::string row;
  while (std::getline(in, row)) {
    std::smatch match;
    if (std::regex_search(row, match, line)) return match[1].str();
  }
  return std::nullopt;
}

}  // namespace wl::test
