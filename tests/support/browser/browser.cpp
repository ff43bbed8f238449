/*
 * Supports browser tests in three independent ways: it runs a headless Chromium as a child process
 * for the lifetime of an object, reorders a session description so that H.264 is preferred, and
 * moves the caller into a network namespace with only loopback. The namespace has to be entered
 * before threads or browsers are started, because unshare affects the calling thread and what it
 * creates afterwards.
 */
#include "support/browser/browser.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string_view>

namespace wl::test {

// Gives the first path that exists, or an empty string when there is none.
std::string Browser::program() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (std::filesystem::exists(p)) return p;
  return "";
}

// Without a Chromium the object stays without a process and reports no error, which the destructor
// allows for.
Browser::Browser(const std::string& url, const std::vector<std::string>& extra) {
  std::string chromium = program();
  if (chromium.empty()) return;
  std::vector<std::string> argv{chromium,
                                "--headless=new",
                                "--user-data-dir=" + profile_.path().string(),
                                "--no-first-run",
                                "--no-default-browser-check",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--disable-default-apps",
                                "--disable-extensions",
                                "--disable-gpu",
                                "--use-fake-ui-for-media-stream",
                                "--use-fake-device-for-media-stream",
                                "--allow-loopback-in-peer-connection",
                                "--autoplay-policy=no-user-gesture-required",
                                "--enable-logging=stderr",
                                "--v=0"};
  // Chromium refuses to run as root with its sandbox on, and entering the namespace below requires
  // root.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  process_ = std::make_unique<ChildProcess>(argv);
}

// SIGTERM gives the browser ten seconds to close by itself before SIGKILL follows. The profile
// folder is a member, so it outlives this wait.
Browser::~Browser() {
  if (!process_) return;
  process_->kill(15);
  if (!process_->wait_exit(std::chrono::seconds(10))) process_->kill(9);
  process_->wait_exit(std::chrono::seconds(10));
}

namespace {

std::vector<std::string> rtpmap_lines(const std::string& sdp) {
  std::vector<std::string> out;
  std::istringstream in(sdp);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("a=rtpmap:", 0) == 0) out.push_back(line);
  return out;
}

}  // namespace

std::string h264_first(const std::string& sdp) {
  std::vector<std::string> h264;
  // The prefix "a=rtpmap:" has 9 characters: in "a=rtpmap:102 H264/90000" the space is at 12, so 3
  // characters, "102", are taken.
  for (const auto& line : rtpmap_lines(sdp))
    if (line.find(" H264/90000") != std::string::npos) h264.push_back(line.substr(9, line.find(' ') - 9));
  std::istringstream in(sdp);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.rfind("m=video ", 0) == 0) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream words(line);
      std::vector<std::string> fields, formats;
      std::string word;
      while (words >> word) (fields.size() < 3 ? fields : formats).push_back(word);
      // Order in the m= line states preference. With 102 and 104 as H.264, "96 102 97 104" becomes
      // "102 104 96 97"; without any H.264 it stays unchanged.
      std::stable_partition(formats.begin(), formats.end(), [&](const std::string& f) {
        return std::find(h264.begin(), h264.end(), f) != h264.end();
      });
      line.clear();
      for (const auto& f : fields) line += f + " ";
      for (const auto& f : formats) line += f + " ";
      // Replaces the trailing space, so that the newline added below completes the CRLF ending.
      line.back() = '\r';
    }
    out += line + "\n";
  }
  return out;
}

// Returns an empty string on success, otherwise the reason.
std::string enter_loopback_namespace() {
  if (::geteuid() != 0) return "nicht root: kein eigenes Netz-Namensraum moeglich";
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  // Serves only as a handle for the ioctl calls and must be opened after unshare to belong to the
  // new namespace, where loopback starts out down.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  // The text is built before close, which may overwrite errno.
  std::string error = ok ? "" : std::string("lo: ") + std::strerror(errno);
  ::close(fd);
  return error;
}

// Merely listing the tests needs no namespace, so it also works without root.
std::string enter_loopback_namespace_to_run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) return "";
  return enter_loopback_namespace();
}

}  // namespace wl::test
