/*
 * Runs a private Xvfb or Xorg process, with an optional window manager, and ties both to the life
 * of one object. start() tries free display numbers through launch(), then sets the output modes
 * and starts the manager; a null result comes with the latest reason. The child processes are
 * forked by spawn() and reaped by wait_for(), and their output goes to files in a temporary work
 * directory, from which error texts are taken. stop() ends the processes and removes that
 * directory, so it serves both failed launches and destruction.
 */
#include "support/xserver/x_server.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace wl::test {
namespace {

using namespace std::chrono_literals;
constexpr auto ready_timeout = 30s;
constexpr auto stop_timeout = 10s;

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Either trace counts as taken: the lock file or the socket. Another server can still grab the
// number after this check, which launch() notices by its ready pipe.
bool display_number_in_use(int number) {
  return std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
         std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number));
}

// Display numbers spread by pid so that parallel test binaries rarely meet.
std::vector<int> candidate_numbers() {
  static int calls = 0;
  // Bases lie between 300 and 3299. With pid 1000 the first call gives 300 + 37000 % 3000 = 1300
  // and the second 300 + 37101 % 3000 = 1401, so repeated starts in one process begin at different
  // numbers.
  int base = 300 + static_cast<int>((getpid() * 37 + calls++ * 101) % 3000);
  std::vector<int> numbers;
  // Looks at no more than 200 numbers in a row and stops at 8 free ones; the list is empty if all
  // are taken.
  for (int i = 0; numbers.size() < 8 && i < 200; ++i) {
    if (!display_number_in_use(base + i)) numbers.push_back(base + i);
  }
  return numbers;
}

// Starts a program with its output in `log`; `ready_fd` (when not -1) becomes its descriptor 3, and
// no other descriptor of the test is inherited.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log, int ready_fd = -1) {
  pid_t pid = fork();
  // The parent returns here, with -1 if the fork failed; everything below runs in the child and
  // ends in execvp or _exit.
  if (pid != 0) return pid;
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int null_fd = open("/dev/null", O_RDONLY);
  if (fd >= 0) {
    // The copies made by dup2 survive the exec, while the original descriptors are closed by
    // close_range below.
    dup2(fd, 1);
    dup2(fd, 2);
  }
  if (null_fd >= 0) dup2(null_fd, 0);
  if (ready_fd == 3) fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
  else if (ready_fd >= 0) dup2(ready_fd, 3);
  // This has to come after the dup2 calls, whose sources it closes. It starts at 4 when descriptor
  // 3 carries the ready pipe, otherwise at 3.
  close_range(ready_fd >= 0 ? 4 : 3, ~0U, 0);
  setpgid(0, 0);  // Xorg must not get the test's terminal signals
  prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test leaves no server behind
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when the program could not be executed. _exit skips the exit handlers and stream
  // buffers copied from the test process; the parent sees code 127.
  _exit(127);
}

// Polls every 10 ms and reaps the child when it has ended. The result is its exit code, 128 plus
// the signal number if a signal ended it (SIGTERM, 15, gives 143), -1 if waitpid fails, and
// nullopt if it still runs at the time-out. After a code the pid must not be signalled again, as
// the system may reuse it.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// One line from the pipe, or what came before its end or the time-out.
std::string read_ready_line(int fd, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the top, where the remaining time decides
    // whether to go on.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[32];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;  // the server ended before it was ready
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Keeps the last 2000 bytes, where the cause of a failure usually stands. A file that cannot be
  // opened gives an empty text.
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

void write_dummy_config(const std::filesystem::path& path, const XServerOptions& o) {
  std::uint32_t second_w = o.second_monitor ? o.second_monitor->width : 0;
  std::uint32_t second_h = o.second_monitor ? o.second_monitor->height : 0;
  // Reserves at least 2048x1536 per output, and room for two outputs even without a second
  // monitor, so that modes can change later. For 1280x720 alone this gives 4096 x 1536.
  std::uint32_t virtual_w = std::max<std::uint32_t>(o.width, 2048) + std::max<std::uint32_t>(second_w, 2048);
  std::uint32_t virtual_h = std::max({o.height, second_h, 1536u});
  std::ofstream out(path);
  out << "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n  Option \"AutoEnableDevices\" \"false\"\n"
         "  Option \"DontVTSwitch\" \"true\"\nEndSection\n"
         "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam "
      << (virtual_w * virtual_h * 4 / 1024 + 16384)
      << "\nEndSection\n"
         "Section \"Monitor\"\n  Identifier \"mon\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\nEndSection\n"
         "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"mon\"\n  DefaultDepth 24\n"
         "  SubSection \"Display\"\n    Depth 24\n    Virtual "
      << virtual_w << " " << virtual_h << "\n  EndSubSection\nEndSection\n";
}

// A mode line for an arbitrary size at about 60 Hz, for sizes the driver does not list itself.
std::string new_mode_arguments(const std::string& name, std::uint32_t w, std::uint32_t h) {
  // The pixel clock in MHz is total width times total height times 60. For 1000x600 that is 1064 *
  // 608 * 60 / 1e6 = 38.81472, followed by 1000 1016 1032 1064 and 600 602 604 608.
  double clock = (w + 64.0) * (h + 8.0) * 60.0 / 1e6;
  return "--newmode " + name + " " + std::to_string(clock) + " " + std::to_string(w) + " " + std::to_string(w + 16) +
         " " + std::to_string(w + 32) + " " + std::to_string(w + 64) + " " + std::to_string(h) + " " +
         std::to_string(h + 2) + " " + std::to_string(h + 4) + " " + std::to_string(h + 8);
}

}  // namespace

std::unique_ptr<XServer> XServer::start(const XServerOptions& options, std::string* error) {
  std::unique_ptr<XServer> server(new XServer());
  // Stands when no candidate number was free; a failed launch overwrites it.
  std::string why = "keine freie Display-Nummer";
  for (int number : candidate_numbers()) {
    if (server->launch(options, number, &why)) {
      // Only a failed launch moves on to the next number. A failure here or in the window manager
      // ends the search, and the unique_ptr stops the server that is already running.
      if (!server->configure_outputs(options, &why)) break;
      if (options.window_manager && !server->start_window_manager(&why)) break;
      return server;
    }
  }
  set_error(error, why);
  return nullptr;
}

bool XServer::launch(const XServerOptions& options, int number, std::string* error) {
  stop();
  char templ[] = "/tmp/wl-xserver-XXXXXX";
  if (!mkdtemp(templ)) {
    set_error(error, "mkdtemp fehlgeschlagen");
    return false;
  }
  work_dir_ = templ;
  display_ = ":" + std::to_string(number);
  std::vector<std::string> argv;
  if (options.kind == XServerKind::Xvfb) {
    argv = {"Xvfb", display_, "-screen", "0", size_text(options.width, options.height) + "x24", "-nolisten", "tcp",
            "-noreset"};
    if (!options.authority_file.empty()) argv.insert(argv.end(), {"-auth", options.authority_file.string()});
  } else {
    write_dummy_config(work_dir_ / "xorg.conf", options);
    argv = {"Xorg", "-config", (work_dir_ / "xorg.conf").string(), "-noreset", "-logfile",
            (work_dir_ / "xorg.log").string(), "-nolisten", "tcp", "-novtswitch", display_};
  }
  // The server writes its display number to descriptor 3 once it accepts clients. Waiting for that
  // (not for a connection) makes sure the server that answers is ours and not a neighbour's that
  // won the same number.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    set_error(error, "pipe fehlgeschlagen");
    return false;
  }
  argv.insert(argv.begin() + 1, {"-displayfd", "3"});
  pid_ = spawn(argv, work_dir_ / "server.out", ready[1]);
  // The parent must drop its write end, or the read below would not see the end of the pipe when
  // the server dies and would wait the full 30 seconds.
  close(ready[1]);
  std::string answer = read_ready_line(ready[0], ready_timeout);
  close(ready[0]);
  if (answer == std::to_string(number)) {
    // The number shows that our server is up; opening a connection also shows that this process is
    // admitted, which matters with an authority file.
    if (Display* d = XOpenDisplay(display_.c_str())) {
      XCloseDisplay(d);
      return true;
    }
  }
  auto code = wait_for(pid_, 2s);
  set_error(error, argv[0] + (code ? " endete mit " + std::to_string(*code) : " antwortet nicht auf " + display_) +
                       ": " + read_text(work_dir_ / "server.out"));
  // A code means the process has been reaped, so its pid is forgotten before stop() could signal
  // it.
  if (code) pid_ = -1;
  stop();
  return false;
}

bool XServer::configure_outputs(const XServerOptions& options, std::string* error) {
  if (options.kind != XServerKind::XorgDummy) return true;
  auto set_mode = [&](const std::string& output, std::uint32_t w, std::uint32_t h, const std::string& place) {
    std::string mode = size_text(w, h);
    // Tries a mode the output already has. If that fails, a mode with its own name is defined and
    // added, such as "wl1000x600" for 1000x600. The results of those two steps are ignored, since
    // the mode may exist from an earlier call; the last call decides.
    if (xrandr("--output " + output + " --mode " + mode + place)) return true;
    std::string custom = "wl" + mode;
    xrandr(new_mode_arguments(custom, w, h));
    xrandr("--addmode " + output + " " + custom);
    return xrandr("--output " + output + " --mode " + custom + place);
  };
  if (!set_mode("DUMMY0", options.width, options.height, " --pos 0x0 --primary")) {
    set_error(error, "xrandr: DUMMY0 laesst sich nicht auf " + size_text(options.width, options.height) + " stellen");
    return false;
  }
  if (options.second_monitor) {
    auto [w, h] = *options.second_monitor;
    // A disconnected dummy output offers no modes until some are added.
    for (const char* mode : {"1920x1080", "1280x1024", "1280x720", "1024x768", "800x600", "640x480"}) {
      xrandr(std::string("--addmode DUMMY1 ") + mode);
    }
    xrandr("--addmode DUMMY1 " + size_text(w, h));
    if (!set_mode("DUMMY1", w, h, " --right-of DUMMY0")) {
      set_error(error, "xrandr: DUMMY1 laesst sich nicht einschalten");
      return false;
    }
  }
  return true;
}

bool XServer::xrandr(const std::string& arguments) const {
  std::vector<std::string> argv = {"xrandr", "-display", display_};
  std::size_t pos = 0;
  // Splits at spaces, dropping empty pieces, so the leading space of `place` does no harm. There
  // is no quoting: an argument cannot contain a space.
  while (pos < arguments.size()) {
    std::size_t end = arguments.find(' ', pos);
    if (end == std::string::npos) end = arguments.size();
    if (end > pos) argv.push_back(arguments.substr(pos, end - pos));
    pos = end + 1;
  }
  pid_t pid = spawn(argv, work_dir_ / "xrandr.out");
  auto code = wait_for(pid, 20s);
  if (!code) {
    kill(pid, SIGKILL);
    // Reaps the killed process so that it does not stay behind as a zombie.
    wait_for(pid, 5s);
    return false;
  }
  return *code == 0;
}

void XServer::use_for_process() {
  // Only the first call saves the old value; a later one would otherwise record this server's own
  // display as the previous one.
  if (!display_set_) {
    if (const char* old = std::getenv("DISPLAY")) previous_display_ = old;
    display_set_ = true;
  }
  setenv("DISPLAY", display_.c_str(), 1);
}

namespace {

// Asks the process to end, kills it when it does not, and forgets it.
void end_process(pid_t& pid) {
  // Also keeps -1 and 0 away from kill(), where they would mean every process it may signal or the
  // caller's whole process group.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!wait_for(pid, stop_timeout)) {
    kill(pid, SIGKILL);
    wait_for(pid, stop_timeout);
  }
  pid = -1;
}

}  // namespace

// Ready once the manager has announced itself on the root window.
bool XServer::start_window_manager(std::string* error) {
  // Going through env gives the manager its DISPLAY and HOME without changing this process's
  // environment. env replaces itself with openbox, so the pid is the manager's.
  window_manager_pid_ = spawn({"env", "DISPLAY=" + display_, "HOME=" + work_dir_.string(), "openbox", "--sm-disable"},
                              work_dir_ / "openbox.out");
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return false;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  bool announced = false;
  for (auto until = std::chrono::steady_clock::now() + 30s; !announced && std::chrono::steady_clock::now() < until;) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &count, &left,
                           &data) == Success && data) {
      announced = count > 0;
      XFree(data);
    }
    if (!announced) {
      if (wait_for(window_manager_pid_, 50ms)) break;  // it ended (not installed?)
    }
  }
  XCloseDisplay(d);
  if (!announced) set_error(error, "openbox meldet sich nicht: " + read_text(work_dir_ / "openbox.out"));
  return announced;
}

void XServer::stop() {
  // The manager goes first, while its server still runs. The directory is removed after both have
  // ended, as they write their output there.
  end_process(window_manager_pid_);
  end_process(pid_);
  if (!work_dir_.empty()) {
    std::error_code ignored;
    // The error_code overload does not throw on a failed removal, which matters because the
    // destructor runs this.
    std::filesystem::remove_all(work_dir_, ignored);
    work_dir_.clear();
  }
}

XServer::~XServer() {
  stop();
  if (display_set_) {
    // An empty optional means DISPLAY was not set before, so it is removed rather than set to an
    // empty text.
    if (previous_display_) setenv("DISPLAY", previous_display_->c_str(), 1);
    else unsetenv("DISPLAY");
  }
}

}  // namespace wl::test
