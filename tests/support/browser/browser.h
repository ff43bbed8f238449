#pragma once
// Headless Chromium as the independent WebRTC peer of tests: a temporary profile, fake media devices and
// permission prompts, no background networking, loopback candidates allowed. Stopped by its pid.
#include <memory>
#include <string>
#include <vector>

#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"

namespace wl::test {

class Browser {
 public:
  // `extra` goes before the url, e.g. files for the fake camera and microphone.
  explicit Browser(const std::string& url, const std::vector<std::string>& extra = {});
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool started() const { return process_ != nullptr; }
  std::string output() const { return process_ ? process_->output() : std::string(); }
  // The browser process, parent of its renderers and helpers; -1 when none started.
  pid_t pid() const { return process_ ? process_->pid() : -1; }

  // The program to start, or empty when no Chromium is installed.
  static std::string program();

 private:
  TempDir profile_;
  std::unique_ptr<ChildProcess> process_;
};

// The offer with H.264 first on each video m-line. Chromium sends with the first codec of its answer, which
// follows the offer's order, so this makes it send H.264 where the offer lists another codec first.
std::string h264_first(const std::string& sdp);

// Test mains: moves the process into a network namespace of its own that holds only loopback, brought up.
// Returns an empty text, or why it could not (not root, no namespaces) so the caller can skip.
std::string enter_loopback_namespace();

// A test main's way in: the namespace, unless the run only lists the tests (CTest's discovery runs the binary
// without root). Returns why the tests must skip, or an empty text.
std::string enter_loopback_namespace_to_run(int argc, char** argv);

}  // namespace wl::test
