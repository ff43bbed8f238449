#pragma once
// A test's own program folders (with the data folder for capture.log) and no audio test switches.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "datafiles/folders.h"
#include "support/tempenv/temp_env.h"

namespace wl::test {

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
