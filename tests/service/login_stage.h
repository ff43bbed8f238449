#pragma once
// The stage for the supervision tests: a private mount namespace whose /run/systemd is a tmpfs
// holding seat and session files in logind's format (written by rename, as logind does), an Xvfb
// that admits only holders of its -auth cookie, a loopback relay, and svcman standing in for
// systemd. The test process enters the namespace before main, so every child shares it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"

namespace wl::test {

// Empty when the namespace with its /run/systemd tmpfs is in place, else why not.
const std::string& login_namespace_problem();

struct LoginSession {
  std::string id;
  uid_t uid = 0;
  std::string user;
  std::string session_class;  // "user", "greeter", "lock-screen"
  std::string display;        // "" for none
};

// Writes seat0 and session files; each file is replaced by rename so sd-login's monitor wakes.
void write_login_file(const std::filesystem::path& file, const std::string& text);
void publish_session(const LoginSession& session);
void make_active(const LoginSession& session);  // seat0's ACTIVE and ACTIVE_UID
void clear_seat();

// One "Agent gestartet" line of service.log.
struct AgentLaunch {
  pid_t pid = 0;
  std::string session;
  std::string desktop;
};

struct ProcessFacts {
  uid_t uid = 0;
  std::map<std::string, std::string> environment;
  unsigned long long start_ticks = 0;  // since boot, in clock ticks
  std::string cwd;
};
std::optional<ProcessFacts> process_facts(pid_t pid);
bool process_gone(pid_t pid);  // no such process, or only a zombie

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A 16-byte MIT-MAGIC-COOKIE-1 for every display (FamilyWild) in Xauthority format.
std::string xauthority_file_bytes(const std::string& cookie);

class ServiceStage {
 public:
  ServiceStage();
  ~ServiceStage();
  // Empty when ready.
  std::string prepare();

  // --install-service through svcman: writes the unit and starts the service (READY=1 awaited).
  std::optional<int> install_service();
  std::optional<int> systemctl(const std::vector<std::string>& arguments);

  std::string service_log() const;
  std::vector<AgentLaunch> launches() const;
  // Waits for the count-th launch (1-based) in service.log.
  std::optional<AgentLaunch> wait_for_launch(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const;
  // svcman's event lines, "<ms> <what>", and the monotonic ms of the first event containing text.
  std::vector<std::string> events() const;
  std::optional<long long> event_time(const std::string& text, std::size_t nth = 1) const;
  pid_t service_pid() const;
  std::string service_state() const;

  std::filesystem::path data_folder() const { return folders.machine_folder(); }
  std::filesystem::path authority_file() const { return folders.root / "xauth/server.cookie"; }
  const std::string& display() const { return x->display(); }
  const std::string& cookie() const { return cookie_; }

  IsolatedFolders folders;
  std::filesystem::path svcman_dir;
  std::unique_ptr<XServer> x;
  std::unique_ptr<TestRelay> relay;

 private:
  std::string cookie_;
};

long long monotonic_ms();

}  // namespace wl::test
