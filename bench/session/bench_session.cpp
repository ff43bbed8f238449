/*
 * Runs one remote session on loopback: a real host process on its own virtual X display, and a
 * viewer session inside the benchmark process. The world has to be built first, because it
 * rewrites the process environment and owns the relay. A host then starts and prints its ID, and
 * the viewer uses that ID with the shared password to connect. The viewer dials a byte-counting
 * forwarder while the host is given the relay's own address, so the host's traffic stays out of
 * the count. The waits for readiness have deadlines, and a missed one comes back as an error text.
 */
#include "session/bench_session.h"

#include <cstdlib>
#include <regex>

#include "viewer/viewer_session.h"

namespace wl::bench {

namespace {

constexpr auto kHostReady = std::chrono::seconds(20);
constexpr auto kViewerReady = std::chrono::seconds(30);
constexpr auto kDirectReady = std::chrono::seconds(20);
constexpr auto kSessionEnd = std::chrono::seconds(10);

// Switches that would change what is measured are the user's own; the run measures the defaults.
constexpr const char* kClearedSettings[] = {"TN_NOP2P", "TN_NOH264", "TN_NODELTA", "TN_NOSKIP", "TN_NODIREKT",
                                            "TN_NOGPU", "TN_NODXGI", "TN_AUTOCONFIRM", "TN_RELAY_CA", "TN_PASSWORD",
                                            "TN_RELAY", "TN_CONFIG"};

// A runtime whose tasks may still hold coroutine frames is never destroyed; it stays reachable until exit.
void keep_until_exit(boost::asio::io_context* io) {
  // The vector is allocated with new and not deleted, so no static destructor takes away the last
  // pointers to the runtimes at exit.
  static auto* kept = new std::vector<boost::asio::io_context*>;
  kept->push_back(io);
}

std::string loopback_probe_targets(const test::TestRelay& relay) {
  return "127.0.0.1:" + std::to_string(relay.port());
}

}  // namespace

BenchWorld::BenchWorld(std::string wendloop_binary) : wendloop_binary_(std::move(wendloop_binary)) {
  // Clearing comes before setting: TN_CONFIG is in the cleared list and gets its new value just
  // below, so the reverse order would lose it.
  for (const char* name : kClearedSettings) folders_.env.unset(name);
  folders_.env.set("TN_ALLOW_INSECURE_RELAY", "1");
  folders_.env.set("TN_CONFIG", (folders_.root / "viewer-config").string());
  folders_.env.set("TN_STUN", stun_.address());
  folders_.env.set("TN_LOKAL_PROBE", "127.0.0.1:9");
  folders_.env.set("TN_PROBE_ZIELE", loopback_probe_targets(relay_));
  folders_.env.set("TN_NAME", "Bench-Viewer");
  folders_.env.set("TN_STAGE_TIMES", (folders_.root / "viewer-stage-times.txt").string());
  // The viewer's session audio and clipboard must not reach the desktop the benchmark was started from.
  folders_.env.unset("DISPLAY");
  folders_.env.set("PULSE_SERVER", "unix:" + (folders_.root / "no-pulse").string());
}

std::map<std::string, std::string> BenchWorld::host_environment(const std::string& display, SessionPath path,
                                                                int host_number) const {
  // Host 1 lives under "host-1", host 2 under "host-2", so hosts of one run share neither
  // configuration nor stage times.
  const auto home = folders_.root / ("host-" + std::to_string(host_number));
  std::map<std::string, std::string> env{
      {"DISPLAY", display},
      {"HOME", (home / "home").string()},
      {"ProgramData", (home / "programdata").string()},
      {"TN_REGISTRY_DIR", (home / "registry").string()},
      {"TN_CONFIG", (home / "config").string()},
      {"TN_RELAY", relay_.url()},
      {"TN_PASSWORD", kHostPassword},
      {"TN_NAME", "Bench-Host"},
      {"TN_STAGE_TIMES", (home / "stage-times.txt").string()},
  };
  if (path == SessionPath::relay) env["TN_NOP2P"] = "1";
  return env;
}

Result<std::unique_ptr<BenchHost>> BenchHost::start(BenchWorld& world, std::uint32_t width, std::uint32_t height,
                                                    SessionPath path) {
  // Counts over the whole process, not per world, and grows once the X server is up. It is a plain
  // int, so hosts have to be started from one thread at a time.
  static int hosts_started = 0;
  // Owned from the start, so an early return cleans up; the destructor copes with a host whose
  // process was not launched yet.
  std::unique_ptr<BenchHost> host(new BenchHost);
  host->width_ = width;
  host->height_ = height;
  std::string why;
  host->x_ = test::XServer::start({.width = width, .height = height}, &why);
  if (!host->x_) return fail("Xvfb " + std::to_string(width) + "x" + std::to_string(height) + ": " + why);
  const int number = ++hosts_started;
  const auto env = world.host_environment(host->x_->display(), path, number);
  for (const char* folder : {"HOME", "ProgramData", "TN_CONFIG"}) std::filesystem::create_directories(env.at(folder));
  host->stage_file_ = env.at("TN_STAGE_TIMES");
  host->process_ =
      std::make_unique<test::ChildProcess>(std::vector<std::string>{world.wendloop_binary(), "--headless"}, env);
  // The group takes digits and inner spaces but gives back the blank before the bar: "ID 123 456 |
  // ..." yields "123 456".
  auto line = host->process_->wait_for_line(std::regex("^ID ([0-9 ]+) \\|"), kHostReady);
  if (!line) return fail("Host meldet keine ID: " + host->tail());
  host->id_ = (*line)[1];
  return host;
}

// The process is ended here in the body, before the members go, so the X server is still there
// while the host shuts down. A host that has not exited after five seconds gets signal 9.
BenchHost::~BenchHost() {
  if (!process_) return;
  process_->kill();
  if (!process_->wait_exit(std::chrono::seconds(5))) process_->kill(9);
}

std::string BenchHost::tail() const {
  const auto lines = process_ ? process_->lines() : std::vector<std::string>{};
  std::string text;
  // Starts at the third line from the end: of 5 lines it takes indexes 2, 3 and 4. The size test
  // keeps the unsigned subtraction from wrapping when there are three lines or fewer.
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
    text += (text.empty() ? "" : "; ") + lines[i];
  }
  return text.empty() ? "(keine Ausgabe)" : text;
}

// Any failure after the viewer object exists returns through its destructor, which stops the
// session and joins the threads.
Result<std::unique_ptr<BenchViewer>> BenchViewer::connect(BenchWorld& world, const BenchHost& host, SessionPath path) {
  auto proxy = CountingProxy::start(world.relay().port());
  if (!proxy) return proxy.error();
  std::unique_ptr<BenchViewer> viewer(new BenchViewer);
  viewer->proxy_ = std::move(*proxy);
  viewer->shared_ = std::make_shared<SharedHostState>();
  SharedHostState& state = *viewer->shared_;
  state.relay_url = "ws://127.0.0.1:" + std::to_string(viewer->proxy_->port()) + "/tn/ws";
  state.device_name.set("Bench-Viewer");
  state.session_password.set("bench-viewer-eigenes");
  state.clipboard_sync.store(false);
  // The guard must exist before the threads call run(), which would return at once on a runtime
  // that has no work yet.
  viewer->work_ = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      viewer->io_->get_executor());
  for (int i = 0; i < 2; ++i) viewer->threads_.emplace_back([io = viewer->io_] { io->run(); });
  viewer->stop_ =
      spawn_viewer_session(viewer->io_->get_executor(), viewer->shared_, host.id(), std::string(kHostPassword));
  // A connection alone is not enough: measuring may start once a decoded picture is there as well.
  const bool pictured = wait_until(
      [&] { return state.viewer_connected.load() && state.latest_picture.with([](auto& p) { return p.has_value(); }); },
      kViewerReady);
  if (!pictured) return fail("Viewer ohne Bild: " + state.viewer_status.get() + "; Host" + host.tail());
  // The session may begin on the relay, so a direct measurement waits for the switch and fails
  // rather than measure the wrong path.
  if (path == SessionPath::direct && !wait_until([&] { return state.direct_active.load(); }, kDirectReady)) {
    return fail("kein Direktweg zustande gekommen (direct_active blieb aus)");
  }
  return viewer;
}

Status BenchViewer::still_running() const {
  if (shared_->viewer_connected.load()) return {};
  return fail("Sitzung beendet: " + shared_->viewer_status.get());
}

// The order matters: ask the session to stop and give it time to finish while the threads still
// run, then drop the guard, stop the runtime and join. The forwarder is a member and outlives all
// of this. The runtime itself is handed over, not deleted.
BenchViewer::~BenchViewer() {
  if (stop_) {
    stop_->stop();
    wait_until([&] { return !shared_->viewer_running.load(); }, kSessionEnd);
  }
  work_.reset();
  io_->stop();
  for (auto& thread : threads_) thread.join();
  keep_until_exit(io_);
}

}  // namespace wl::bench
