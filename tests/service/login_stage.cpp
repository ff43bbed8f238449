/*
 * Builds a private login world in which a system service can be tested without touching the
 * host's. Static initialisation moves the process into its own mount namespace, where session and
 * seat files are then written in logind's format. ServiceStage adds temporary folders, an X
 * server, a relay and a manager program run in place of systemctl; prepare() has to succeed before
 * its other methods are of use. From then on the stage learns what happened from files alone: its
 * queries read the log, event list, pid and state afresh on each call.
 */
#include "service/login_stage.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "support/process/child_process.h"

namespace wl::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that is missing or cannot be read gives an empty string, which the callers below take as
// "not there".
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs before main, while the process has a single thread: a mount namespace of its own, private
// propagation, and a fresh tmpfs on /run/systemd with logind's folders.
std::string enter_login_namespace() {
  if (::geteuid() != 0) return "braucht root (Mount-Namensraum)";
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  // Where / is propagated as shared, the tmpfs mounted next would otherwise show up outside this
  // namespace too and cover the host's /run/systemd.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mount --make-rprivate /: ") + std::strerror(errno);
  }
  ::mkdir("/run/systemd", 0755);
  if (::mount("tmpfs", "/run/systemd", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    return std::string("tmpfs auf /run/systemd: ") + std::strerror(errno);
  }
  // The fresh tmpfs is empty, and write_login_file creates no folders: seats and sessions must
  // exist before the first file is published.
  for (const char* folder : {"seats", "sessions", "users", "machines"}) {
    ::mkdir((std::string("/run/systemd/") + folder).c_str(), 0755);
  }
  return "";
}

// Initialising this constant is what enters the namespace. A failure is kept as text, so that
// prepare() can report it later.
const std::string namespace_problem = enter_login_namespace();

}  // namespace

const std::string& login_namespace_problem() { return namespace_problem; }

long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The last check after the deadline counts a condition that came true during the final sleep, and
// gives a zero timeout one try.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Written beside the target and renamed over it, so a reader finds either the old text or the
// whole new one. The unnamed stream closes at the end of its statement, before the rename.
void write_login_file(const fs::path& file, const std::string& text) {
  auto temp = file;
  temp += ".new";
  std::ofstream(temp, std::ios::trunc) << text;
  fs::rename(temp, file);
}

// Writes the session's own file only; the seat does not name the session until make_active.
void publish_session(const LoginSession& s) {
  std::string text = "# This is private data. Do not parse.\nUID=" + std::to_string(s.uid) + "\nUSER=" + s.user +
                     "\nACTIVE=1\nIS_DISPLAY=1\nSTATE=active\nREMOTE=0\nTYPE=x11\nORIGINAL_TYPE=x11\nCLASS=" +
                     s.session_class + "\nSEAT=seat0\nVTNR=1\n";
  if (!s.display.empty()) text += "DISPLAY=" + s.display + "\n";
  write_login_file("/run/systemd/sessions/" + s.id, text);
}

// Replaces the seat's file whole, so a session that was active before drops out of SESSIONS as
// well. Publish the session first, or the seat names one that has no file.
void make_active(const LoginSession& s) {
  write_login_file("/run/systemd/seats/seat0",
                   "# This is private data. Do not parse.\nIS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\n"
                   "CAN_GRAPHICAL=1\nACTIVE=" + s.id + "\nACTIVE_UID=" + std::to_string(s.uid) +
                       "\nSESSIONS=" + s.id + "\nUIDS=" + std::to_string(s.uid) + "\n");
}

// The seat stays but has no active session; the files under sessions are left alone.
void clear_seat() {
  write_login_file("/run/systemd/seats/seat0",
                   "# This is private data. Do not parse.\nIS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\n"
                   "CAN_GRAPHICAL=1\n");
}

std::optional<ProcessFacts> process_facts(pid_t pid) {
  fs::path proc = "/proc/" + std::to_string(pid);
  std::string status = read_all(proc / "status");
  std::smatch uid;
  // The Uid line lists the real ID first and the effective one second; the second is kept. A
  // process that is gone has no such line and ends here.
  if (!std::regex_search(status, uid, std::regex("\nUid:\t([0-9]+)\t([0-9]+)"))) return std::nullopt;
  ProcessFacts facts;
  facts.uid = static_cast<uid_t>(std::stoul(uid[2]));
  for (const auto& entry : split(read_all(proc / "environ"), '\0')) {
    // Split at the first '=': "A=b=c" gives A the value "b=c". Pieces without one, such as an
    // empty tail, are skipped.
    auto eq = entry.find('=');
    if (eq != std::string::npos) facts.environment[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::string stat = read_all(proc / "stat");
  // The program name stands in parentheses and may itself hold spaces or ')', so fields are
  // counted from the last ')'. Two characters on comes field 3, the state; field 22 is the start
  // time in clock ticks, which tells a process from a later one with the same pid.
  auto close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
      if (index == 22) facts.start_ticks = std::stoull(field);
    }
  }
  std::error_code ec;
  facts.cwd = fs::read_symlink(proc / "cwd", ec).string();
  return facts;
}

// A zombie counts as gone: it has ended, but keeps its stat file until its parent collects it.
bool process_gone(pid_t pid) {
  std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// One Xauthority entry: a family, then address, display number, method name and cookie, each after
// a two-byte length, high byte first. The 18-character method name is thus preceded by 00 12.
std::string xauthority_file_bytes(const std::string& cookie) {
  auto field = [](const std::string& text) {
    std::string out;
    out += static_cast<char>(text.size() >> 8);
    out += static_cast<char>(text.size() & 0xff);
    return out + text;
  };
  // The wildcard family; with address and number empty, the entry fits whatever display the server
  // gets.
  std::string family("\xff\xff", 2);
  return family + field("") + field("") + field("MIT-MAGIC-COOKIE-1") + field(cookie);
}

ServiceStage::ServiceStage() = default;

// An empty svcman_dir means prepare() stopped before there was anything to end. The service is
// stopped here in the body, while the relay and X server still exist: members are destroyed only
// afterwards.
ServiceStage::~ServiceStage() {
  if (!svcman_dir.empty()) {
    (void)systemctl({"stop", "wendloop.service"});
    std::string manager = read_all(svcman_dir / "manager.pid");
    if (!manager.empty()) ::kill(std::stoi(manager), SIGKILL);
  }
}

// Returns an empty string on success, else what went wrong.
std::string ServiceStage::prepare() {
  if (!login_namespace_problem().empty()) return login_namespace_problem();
  // Processes under another user's ID must be able to reach the files below this folder.
  fs::permissions(folders.root.path(), fs::perms::all);
  std::error_code ec;
  // The tmpfs lasts as long as the process, so sessions and seats of an earlier stage would still
  // be there.
  for (const char* folder : {"/run/systemd/seats", "/run/systemd/sessions"}) {
    for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove(entry.path(), ec);
  }
  svcman_dir = folders.root / "svcman";
  fs::create_directories(svcman_dir);
  fs::create_directories(authority_file().parent_path());
  std::random_device random;
  // Random bytes may include zero; the cookie is therefore handled by its length throughout, not
  // as a C string.
  for (int i = 0; i < 16; ++i) cookie_ += static_cast<char>(random() & 0xff);
  std::ofstream(authority_file(), std::ios::binary) << xauthority_file_bytes(cookie_);
  fs::permissions(authority_file(), fs::perms::owner_read | fs::perms::owner_write);
  folders.env.set("XAUTHORITY", authority_file().string());
  std::string why;
  x = XServer::start({.width = 640, .height = 480, .authority_file = authority_file()}, &why);
  if (!x) return "Xvfb: " + why;
  relay = std::make_unique<TestRelay>();
  folders.env.set("SVCMAN_DIR", svcman_dir.string());
  folders.env.set("TN_SYSTEMCTL", SVCMAN_BINARY);
  folders.env.set("TN_SYSTEM_ROOT", (folders.root / "sys").string());
  folders.env.set("TN_CONFIG", data_folder().string());
  folders.env.set("XDG_CONFIG_HOME", (folders.root / "xdgconfig").string());
  // Inherited values would make the outcome depend on the desktop or sudo call the tests were
  // started from.
  for (auto name : {"DISPLAY", "SUDO_UID", "PKEXEC_UID", "NOTIFY_SOCKET", "TN_ELEVATOR"}) folders.env.unset(name);
  // systemd's DefaultEnvironment: what the service (and so the agent) sees of the test's settings.
  std::ofstream(svcman_dir / "environment")
      << "TN_RELAY=" << relay->url() << "\nTN_ALLOW_INSECURE_RELAY=1\nTN_STUN=127.0.0.1:9\nTN_LOKAL_PROBE=keine\n"
      << "TN_PROBE_ZIELE=127.0.0.1:" << relay->port() << "\nTN_CONFIG=" << data_folder().string()
      << "\nProgramData=" << (folders.root / "programdata").string()
      << "\nTN_REGISTRY_DIR=" << (folders.root / "registry").string() << "\nTN_SOFTWARE_GPU=1\n"
      << "TN_UPDATE_URL=https://127.0.0.1:9/tn/dist/version-qulmo.json\n";
  // The sanitizer settings of the test run reach the service as well (they are the harness's, not the
  // test's subject).
  for (auto name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    // Appends, since the stream above has already written and closed the file; variables that are
    // not set are left out.
    if (const char* value = std::getenv(name)) std::ofstream(svcman_dir / "environment", std::ios::app) << name << "=" << value << "\n";
  }
  return "";
}

std::optional<int> ServiceStage::install_service() {
  ChildProcess install({WENDLOOP_BINARY, "--install-service"});
  return install.wait_exit(120s);
}

std::optional<int> ServiceStage::systemctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{SVCMAN_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess run(argv);
  return run.wait_exit(180s);
}

std::string ServiceStage::service_log() const { return read_all(data_folder() / "service.log"); }

// Launches in the order logged, restarts included. "Agent gestartet: pid 812 in Sitzung c1 auf :5"
// gives 812, "c1" and ":5"; the pattern must follow the service's wording or nothing is found.
std::vector<AgentLaunch> ServiceStage::launches() const {
  std::vector<AgentLaunch> found;
  static const std::regex line("Agent gestartet: pid ([0-9]+) in Sitzung (\\S+) auf (\\S+)");
  std::string log = service_log();
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    found.push_back({static_cast<pid_t>(std::stol((*it)[1])), (*it)[2], (*it)[3]});
  }
  return found;
}

// The count starts at 1 and covers the whole log: 2 returns the second launch ever logged, even if
// a third is there already.
std::optional<AgentLaunch> ServiceStage::wait_for_launch(std::size_t count, std::chrono::milliseconds timeout) const {
  if (!wait_until([&] { return launches().size() >= count; }, timeout)) return std::nullopt;
  return launches()[count - 1];
}

// Text logged before the call matches too, so this cannot wait for a repeat of the same message.
bool ServiceStage::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return service_log().find(text) != std::string::npos; }, timeout);
}

std::vector<std::string> ServiceStage::events() const {
  auto lines = split(trimmed(read_all(svcman_dir / "events")), '\n');
  // No events must give an empty list, not one empty line.
  if (lines.size() == 1 && lines[0].empty()) lines.clear();
  return lines;
}

// The nth line containing the text, counted from 1; its time is the number before the first space,
// so "1234 stop" gives 1234.
std::optional<long long> ServiceStage::event_time(const std::string& text, std::size_t nth) const {
  std::size_t seen = 0;
  for (const auto& line : events()) {
    if (line.find(text) != std::string::npos && ++seen == nth) return std::stoll(line.substr(0, line.find(' ')));
  }
  return std::nullopt;
}

// 0 stands for no recorded pid.
pid_t ServiceStage::service_pid() const {
  std::string text = read_all(svcman_dir / "main.pid");
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

// Returned as it stands in the file, untrimmed, and empty if there is none.
std::string ServiceStage::service_state() const { return read_all(svcman_dir / "state"); }

}  // namespace wl::test
