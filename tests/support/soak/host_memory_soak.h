#pragma once
// A memory soak of a real headless host: sessions one after another, alternating one whose viewer ends it
// with a tampered frame (a hand-driven viewer that takes pictures first) and an honest `--connect` viewer
// that takes its pictures and leaves. The host's resident memory is read after the first and the last.
//
//   SoakHost host{...};
//   auto figures = run_host_memory_soak(host, {.sessions = 20});
//   figures->growth_kib() ...
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "base/result.h"

namespace wl::test {

class ChildProcess;
class TestRelay;

struct SoakHost {
  ChildProcess* process = nullptr;  // a running `wendloop --headless`; its status lines are read
  TestRelay* relay = nullptr;       // the relay the host is registered at
  std::string id;
  std::string password;
  std::string wendloop_binary;      // for the honest viewers
  std::map<std::string, std::string> viewer_environment;
};

struct SoakLength {
  std::uint32_t sessions = 20;
  std::uint32_t honest_pictures = 40;    // the `--connect` target
  std::uint32_t tampered_pictures = 20;  // taken before the tampered frame
};

struct SoakFigures {
  std::uint32_t sessions = 0;
  std::uint64_t rss_after_first_kib = 0;
  std::uint64_t rss_after_last_kib = 0;
  std::int64_t growth_kib() const {
    return static_cast<std::int64_t>(rss_after_last_kib) - static_cast<std::int64_t>(rss_after_first_kib);
  }
};

// Runs the sessions, the first one tampered; an error names the session that failed and why.
Result<SoakFigures> run_host_memory_soak(const SoakHost& host, const SoakLength& length);

}  // namespace wl::test
