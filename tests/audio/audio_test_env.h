#pragma once
// A test's own program folders (with the data folder for capture.log) and no audio test switches.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "datafiles/folders.h"
#include "support/tempenv/temp_env.h"

namespace wl::test {

// Waits until `done()` holds; false after the limit.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class AudioTest : public ::testing::Test {
 protected:
  AudioTest() {
    ensure_config_folder();
    for (const char* name : {"TN_AUDIO_MIC", "TN_AUDIO_TONE", "TN_AUDIO_DUMP"}) env.unset(name);
  }

  static std::string capture_log() {
    std::ifstream in(config_folder() / "capture.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  IsolatedFolders folders;
  ScopedEnv& env = folders.env;
};

}  // namespace wl::test
