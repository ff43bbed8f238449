#pragma once
// A child process for end-to-end tests: started with extra environment variables, its standard
// output (and error) collected line by line, waited for or killed. Killed when destroyed.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace wl::test {

class ChildProcess {
 public:
  // argv[0] is the program path; env entries are added to (or replace) the test's environment.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until a line matches; returns the whole match and its groups, or none at the time-out.
  std::optional<std::vector<std::string>> wait_for_line(const std::regex& pattern, std::chrono::milliseconds timeout);
  // Waits for the process to end; its exit code (128 + signal when killed) or none at the time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  void kill(int signal_number = 15);
  std::vector<std::string> lines() const;
  std::string output() const;  // all lines joined with '\n'

 private:
  void read_loop(int fd);
  void wait_for_output_end();
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
  std::optional<int> exit_code_;
};

}  // namespace wl::test
