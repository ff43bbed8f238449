#pragma once
// Names of this process's threads, as the kernel lists them.
#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

namespace wl::test {

inline std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return names;
  while (auto* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace wl::test
