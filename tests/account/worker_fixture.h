#pragma once
// A fake web service on loopback with isolated folders, and waiting for a worker's busy flag.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "account/worker_slots.h"
#include "support/tempenv/temp_env.h"
#include "support/webservice/fake_web_service.h"

namespace wl {

using namespace std::chrono_literals;

// Writes a fixed identity so that sealed secrets open in this process and in a child alike.
inline void put_identity(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "identity.txt") << std::string(64, 'a');
}

// An expected text ending in ": " is a prefix (a shared failure text before the reader's words).
inline void expect_text(const std::string& actual, const std::string& expected, const char* what) {
  if (expected.ends_with(": ")) EXPECT_TRUE(actual.starts_with(expected)) << what << ": " << actual;
  else EXPECT_EQ(actual, expected) << what;
}

struct WorkerTest : ::testing::Test {
  test::IsolatedFolders folders;
  test::ScopedEnv env;
  test::FakeWebService web;
  std::string relay = web.relay_url();

  explicit WorkerTest(test::FakeWebServiceOptions options = {}) : web(std::move(options)) {
    relay = web.relay_url();
    env.set("TN_ALLOW_INSECURE_RELAY", "1");
    env.set("TN_CONFIG", (folders.root / "cfg").string());
    if (web.ca_file().empty()) env.unset("TN_RELAY_CA");
    else env.set("TN_RELAY_CA", web.ca_file().string());
    env.set("TN_WEB_FRIST_SEK", "2");
    put_identity(folders.root / "cfg");
  }

  // True once the flag is clear; generous bound, the machine is shared.
  static bool wait_clear(const BusyFlag& busy, std::chrono::seconds bound = 30s) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (busy->load()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // A relay address on a port that nobody listens on.
  static std::string closed_relay() {
    test::FakeWebService gone;
    return gone.relay_url();
  }

  static test::WebReply hang() {
    test::WebReply reply;
    reply.hang = true;
    return reply;
  }
};

}  // namespace wl
