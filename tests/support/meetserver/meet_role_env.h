#pragma once
// The environment of a headless meeting client started by a test: the test's meeting server, loopback
// candidates, a private data folder, no sound server and the test's X display.
#include <filesystem>
#include <map>
#include <string>

namespace wl::test {

inline std::map<std::string, std::string> meet_role_env(const std::string& server_base,
                                                        const std::filesystem::path& folder,
                                                        const std::string& display) {
  return {{"TN_MEET", server_base},
          {"TN_MEET_KANDIDAT", "127.0.0.1"},
          {"TN_CONFIG", (folder / "cfg").string()},
          {"TN_LOKAL_PROBE", "127.0.0.1:9"},
          {"PULSE_SERVER", "unix:" + (folder / "kein-ton").string()},
          {"DISPLAY", display}};
}

}  // namespace wl::test
