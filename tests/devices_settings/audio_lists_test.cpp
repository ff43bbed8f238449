// The audio sub-page's lists from the real sound server: a private PulseAudio with a null sink and
// source, and no sound server at all.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_test_support.h"
#include "app/settings_frame.h"
#include "support/pulse/pulse_server.h"

namespace wl {
namespace {

class AudioLists : public ::testing::Test, protected test::AppFixtureBase {};

TEST_F(AudioLists, SortedNamesAndDefaultsFromPulseAudio) {
  test::PulseServer pulse;
  // A machine without PulseAudio skips the test instead of failing it.
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  auto app = make_app();
  fill_audio_lists(*app);
  ASSERT_FALSE(app->microphone_names.empty());
  ASSERT_FALSE(app->speaker_names.empty());
  for (const auto* names : {&app->microphone_names, &app->speaker_names}) {
    EXPECT_TRUE(std::is_sorted(names->begin(), names->end()));
    // adjacent_find sees equal neighbours only; as the list was just checked to be sorted, that
    // covers every duplicate.
    EXPECT_EQ(std::adjacent_find(names->begin(), names->end()), names->end());
    EXPECT_EQ(std::count(names->begin(), names->end(), ""), 0);
  }
  // A dash stands for "no default", as the test without a server shows, so with a running server
  // neither default may be one.
  EXPECT_NE(app->default_microphone, "-");
  EXPECT_NE(app->default_speaker, "-");
  // The default has to be spelled exactly like its list entry, otherwise it could not be matched
  // to a row.
  EXPECT_NE(std::find(app->speaker_names.begin(), app->speaker_names.end(), app->default_speaker),
            app->speaker_names.end());
}

TEST_F(AudioLists, WithoutASoundServerTheDefaultsAreADash) {
  // Points the client at a socket in the test's folder that nobody listens on, which also keeps it
  // away from a sound server running on the machine. It must be set before the lists are filled.
  folders.env.set("PULSE_SERVER", "unix:" + (config / "kein-server").string());
  auto app = make_app();
  fill_audio_lists(*app);
  EXPECT_TRUE(app->microphone_names.empty());
  EXPECT_TRUE(app->speaker_names.empty());
  EXPECT_EQ(app->default_microphone, "-");
  EXPECT_EQ(app->default_speaker, "-");
}

}  // namespace
}  // namespace wl
