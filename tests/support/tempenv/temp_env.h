#pragma once
// Test helpers: a temporary folder removed at the end, environment variables restored at the end, and
// a folder's entry count.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace wl::test {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("wl_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// An isolated set of program folders: data folder, machine folder base, registry and home.
struct IsolatedFolders {
  TempDir root;
  ScopedEnv env;
  IsolatedFolders() {
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "programdata");
    env.set("HOME", (root / "home").string());
    env.set("ProgramData", (root / "programdata").string());
    env.set("TN_REGISTRY_DIR", (root / "registry").string());
    env.unset("APPDATA");
    env.unset("USERPROFILE");
    env.unset("TN_CONFIG");
  }
  std::filesystem::path user_folder() const { return root / "home/.config/tarnovelle"; }
  std::filesystem::path machine_folder() const { return root / "programdata/Wendloop"; }
};

// How many entries a folder holds, hidden ones left out (a process's threads or descriptors under /proc).
inline std::size_t entries_of(const std::string& folder) {
  std::size_t count = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count;
}

}  // namespace wl::test
