#pragma once
// The environment of the real program in picture tests: its own folders, a private X display and
// loopback addresses for everything that would reach out.
#include <filesystem>
#include <map>
#include <string>

namespace wl::test {

inline std::map<std::string, std::string> picture_program_env(const std::string& display,
                                                              const std::filesystem::path& dir) {
  return {{"DISPLAY", display},               {"TN_RELAY", "ws://127.0.0.1:9"},
          {"TN_ALLOW_INSECURE_RELAY", "1"},   {"TN_CONFIG", (dir / "cfg").string()},
          {"HOME", dir.string()},             {"TN_STUN", ""},
          {"TN_LOKAL_PROBE", "127.0.0.1:9"},  {"TN_PROBE_ZIELE", "127.0.0.1:9"},
          {"TN_NOP2P", "1"},                  {"TN_PASSWORD", "bild-pw"},
          {"TN_REGISTRY_DIR", (dir / "registry").string()},
          {"ProgramData", (dir / "programdata").string()}};
}

}  // namespace wl::test
