/*
 * Runs a private PulseAudio daemon in a temporary folder, with virtual devices chosen by the
 * options. The constructor builds arguments and environment, forks, points the test's own
 * environment at the new socket and waits until it accepts connections; on failure it leaves a
 * text in error_ and stops the daemon. pid_ is positive only while there is a child to reap, which
 * is what stop() relies on. Recording goes through the parec tool, which finds the daemon by the
 * same environment.
 */
#include "support/pulse/pulse_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace wl::test {
namespace {

constexpr auto start_limit = std::chrono::seconds(15);
constexpr auto stop_limit = std::chrono::seconds(5);

// Tries a real connection, because the socket file can exist before anyone listens on it.
bool socket_accepts(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// With -n the default script is not loaded, so only the modules named here exist. Without
// daemonizing, the forked process stays the daemon itself, which waitpid() and kill() depend on;
// the idle time of -1 keeps it alive with no client connected.
std::vector<std::string> daemon_arguments(const PulseOptions& options, const std::filesystem::path& dir) {
  std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                   "--use-pid-file=no", "--system=no", "--realtime=no", "--high-priority=no",
                                   "--log-target=file:" + (dir / "pulse.log").string(),
                                   "-L", "module-native-protocol-unix auth-anonymous=1 socket=" +
                                             (dir / "rt/native").string()};
  if (options.null_sink) {
    args.push_back("-L");
    args.push_back("module-null-sink sink_name=wl_sink channels=2 rate=" + std::to_string(options.sink_rate));
  }
  if (options.tone_hz) {
    args.push_back("-L");
    args.push_back("module-sine-source source_name=wl_tone rate=48000 frequency=" +
                   std::to_string(static_cast<int>(*options.tone_hz)));
  }
  if (options.null_source) {
    args.push_back("-L");
    args.push_back("module-null-source source_name=wl_source");
  }
  return args;
}

}  // namespace

PulseServer::PulseServer(PulseOptions options) {
  std::filesystem::create_directories(dir_ / "rt");
  std::filesystem::create_directories(dir_ / "home");
  const auto args = daemon_arguments(options, dir_.path());
  const std::string runtime = (dir_ / "rt").string();
  const std::string home = (dir_ / "home").string();
  // Everything the child needs is built before the fork: only exec may run after it.
  std::vector<std::string> environment = {"PULSE_RUNTIME_PATH=" + runtime, "PULSE_STATE_PATH=" + home + "/state",
                                          "HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_RUNTIME_DIR=" + runtime};
  // Inherited values of the names set above are left out, as a duplicate would make it unclear
  // which one counts. PULSE_SERVER is dropped without a replacement.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "PULSE_RUNTIME_PATH" && name != "PULSE_STATE_PATH" && name != "HOME" && name != "XDG_CONFIG_HOME" &&
        name != "XDG_RUNTIME_DIR" && name != "PULSE_SERVER")
      environment.push_back(entry);
  }
  // The pointers refer to strings in args and environment, so neither may change before the exec.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    error_ = "fork fehlgeschlagen";
    return;
  }
  // The child is told to end when the thread that forked it ends, so the server must be created on
  // a thread that outlives its use. If the exec fails, exit code 127 shows up in wait_ready() as
  // an early end.
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execvpe("pulseaudio", argv.data(), envp.data());
    ::_exit(127);
  }
  pid_ = pid;
  env_.set("PULSE_SERVER", server());
  env_.set("PULSE_RUNTIME_PATH", runtime);
  // Either variable would override the default device for clients.
  env_.unset("PULSE_SINK");
  env_.unset("PULSE_SOURCE");
  // If the daemon has already ended, pid_ is -1 and stop() does nothing.
  if (!wait_ready()) {
    stop();
    return;
  }
  if (options.tone_hz) std::system("pactl set-default-source wl_tone >/dev/null 2>&1");
}

PulseServer::~PulseServer() { stop(); }

std::string PulseServer::server() const { return "unix:" + (dir_ / "rt/native").string(); }

bool PulseServer::wait_ready() {
  const auto deadline = std::chrono::steady_clock::now() + start_limit;
  const std::string socket = (dir_ / "rt/native").string();
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped, so its number may be reused and must not be signalled later.
      pid_ = -1;
      std::ifstream log(dir_ / "pulse.log");
      error_ = "pulseaudio endete beim Start: " + std::string(std::istreambuf_iterator<char>(log), {});
      return false;
    }
    if (socket_accepts(socket)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "pulseaudio nicht bereit";
  return false;
}

// Asks with SIGTERM first and, if the daemon is still running after stop_limit, kills it and waits
// for its end, so no zombie remains.
void PulseServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + stop_limit;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

// Samples are 16-bit mono, so 24000 of them are 48000 bytes, or one second. If the source delivers
// too little, the time limit ends the recording and the result is shorter than asked, possibly
// empty. Each call overwrites the same file, so calls must not overlap.
std::vector<std::int16_t> PulseServer::record(const std::string& source, std::size_t samples) const {
  const auto file = dir_ / "record.raw";
  char command[1024];
  std::snprintf(command, sizeof command,
                "timeout 20 parec --device=%s --raw --format=s16le --channels=1 --rate=24000 --latency-msec=20 "
                "2>/dev/null | head -c %zu > '%s'",
                source.c_str(), 2 * samples, file.c_str());
  std::system(command);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  std::vector<std::int16_t> recorded(bytes.size() / 2);
  std::memcpy(recorded.data(), bytes.data(), recorded.size() * 2);
  return recorded;
}

// Nothing listens in the new folder, and the client configuration turns autospawn off, so that the
// client library does not start a daemon of its own.
void point_at_no_sound_server(ScopedEnv& env, const std::filesystem::path& folder) {
  const auto dir = folder / "no-sound-server";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "client.conf") << "autospawn = no\n";
  env.set("PULSE_SERVER", "unix:" + (dir / "native").string());
  env.set("PULSE_RUNTIME_PATH", dir.string());
  env.set("XDG_RUNTIME_DIR", dir.string());
  env.set("PULSE_CLIENTCONFIG", (dir / "client.conf").string());
}

}  // namespace wl::test
