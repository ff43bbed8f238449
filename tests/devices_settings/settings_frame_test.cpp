// The settings frame: its sub-page list, the setup-link results and the audio lists.
#include <gtest/gtest.h>

#include "app/settings_frame.h"
#include "devices_settings/frame_driver.h"
#include "platform/audio/audio_device.h"
#include "texts/texts.h"

namespace wl {
namespace {

SetupClaimed claimed(std::string id, std::string name) { return SetupClaimed{std::move(id), std::move(name), "", 0}; }

// These tests need no real window: FrameDriver lays out frames and clicks by name, and the results
// a worker would deliver are passed straight to apply_setup_outcome. Each test gets its own App,
// already on the settings page.
class SettingsFrame : public ::testing::Test, protected test::FrameDriver {
 protected:
  void SetUp() override {
    set_ui_language_from("de");
    app = make_app();
    app->page = Page::Settings;
    // The text is recorded even when the copy is to fail, as `clipboard_works` decides only the
    // result reported back.
    set_clipboard_writer([this](const std::string& text) {
      copied.push_back(text);
      return clipboard_works;
    });
  }
  // The writer holds `this`, so it must be taken out before the fixture is destroyed.
  void TearDown() override { set_clipboard_writer(nullptr); }
  // Plays one answer of the server. It carries the whole list of claimed devices, not just the
  // additions, so finding the new ones is left to the code under test.
  void inbox(std::vector<SetupClaimed> devices) {
    apply_setup_outcome(*app, SetupOutcome{SetupOutcome::Inbox{{}, std::move(devices)}});
  }

  std::unique_ptr<App> app;
  std::vector<std::string> copied;
  bool clipboard_works = true;
};

TEST_F(SettingsFrame, ClickingAnEntrySelectsItsSubPage) {
  // Nothing can be clicked by name before a first frame has laid out the entries.
  frame(*app);
  for (auto [key, page] : {std::pair{"nav:set.look", SettingsPage::Look}, std::pair{"nav:set.deploy", SettingsPage::Deploy},
                           std::pair{"nav:set.about", SettingsPage::About}}) {
    click(*app, key);
    EXPECT_EQ(app->settings_page, page) << key;
  }
}

TEST_F(SettingsFrame, CreatedLinkGoesToTheClipboardWebAddressFirst) {
  apply_setup_outcome(*app, SetupOutcome{SetupOutcome::Created{"abc", "wendloop://setup/abc", "https://x.test/s/abc"}});
  apply_setup_outcome(*app, SetupOutcome{SetupOutcome::Created{"def", "wendloop://setup/def", ""}});
  // The first link has a web address and it wins; the second has none, so the program's own link
  // is copied.
  EXPECT_EQ(copied, (std::vector<std::string>{"https://x.test/s/abc", "wendloop://setup/def"}));
  EXPECT_EQ(app->setup_message, tr("dep.copied"));
}

TEST_F(SettingsFrame, FailedCopyShowsTheLinkToCopyByHand) {
  clipboard_works = false;
  apply_setup_outcome(*app, SetupOutcome{SetupOutcome::Created{"def", "wendloop://setup/def", ""}});
  EXPECT_NE(app->setup_message, tr("dep.copied"));
  EXPECT_EQ(app->setup_message, tr_fmt("dep.copy_failed", "wendloop://setup/def"));
  // The comparison above uses the same template on both sides and would hold even if the text had
  // no place for the link. This one makes sure that the user can see it.
  EXPECT_NE(app->setup_message.find("wendloop://setup/def"), std::string::npos);
}

TEST_F(SettingsFrame, WithoutAWindowTheSystemClipboardFailsAndSaysSo) {
  set_clipboard_writer(nullptr);  // the real clipboard: no window owns the selection here
  apply_setup_outcome(*app, SetupOutcome{SetupOutcome::Created{"abc", "wendloop://setup/abc", ""}});
  EXPECT_EQ(app->setup_message, tr_fmt("dep.copy_failed", "wendloop://setup/abc"));
}

TEST_F(SettingsFrame, FirstInboxIsSilentLaterArrivalsAreAnnouncedAndSynced) {
  app->account = Session{"anna", "token-1", 0};
  app->account_busy->store(true);  // the sync's start is seen through its due time alone
  // An hour in the past is a value that the announcement would not set, so an unchanged due time
  // proves that no sync was asked for.
  auto untouched = app->account_sync_due = app->now() - std::chrono::hours(1);
  inbox({claimed("100000001", "A"), claimed("100000002", "B"), claimed("100000003", "C")});
  EXPECT_TRUE(app->status_text.empty());
  EXPECT_EQ(app->account_sync_due, untouched);
  EXPECT_EQ(app->setup_claimed.size(), 3u);

  // Three of the four ids are known from the first list, so only "Keller" is announced and the
  // sync falls due 120 seconds from now.
  inbox({claimed("100000001", "A"), claimed("100000002", "B"), claimed("100000003", "C"), claimed("100000004", "Keller")});
  EXPECT_EQ(app->status_text, "Keller ist eingerichtet und liegt im Adressbuch.");
  EXPECT_EQ(app->account_sync_due, app->now() + std::chrono::seconds(120));

  app->account_sync_due = untouched;
  app->status_text.clear();
  // Devices that disappear from the list are no news: neither notice nor sync follows.
  inbox({claimed("100000001", "A"), claimed("100000004", "Keller")});
  EXPECT_TRUE(app->status_text.empty());
  EXPECT_EQ(app->account_sync_due, untouched);

  // Two of three are new. The known "Keller" in the middle is left out, and the names keep the
  // order of the list: "Küche, Bad".
  inbox({claimed("100000005", "Küche"), claimed("100000004", "Keller"), claimed("100000006", "Bad")});
  EXPECT_EQ(app->status_text, "Küche, Bad ist eingerichtet und liegt im Adressbuch.");
  app->account_busy->store(false);
}

TEST_F(SettingsFrame, WithoutAnAccountTheDeployPageLeadsToTheAccount) {
  app->settings_page = SettingsPage::Deploy;
  frame(*app);
  ASSERT_TRUE(laid_out(tr("dep.to_account")));
  click(*app, tr("dep.to_account"));
  EXPECT_EQ(app->settings_page, SettingsPage::Account);
}

TEST_F(SettingsFrame, WorkerErrorBecomesTheNotice) {
  apply_setup_outcome(*app, SetupOutcome{SetupOutcome::Failed{"Relay meldet Fehler 503"}});
  EXPECT_EQ(app->setup_message, "Relay meldet Fehler 503");
}

TEST_F(SettingsFrame, ResultWaitsUntilTheDeploySubPageIsShown) {
  app->setup_result->set(SetupOutcome{SetupOutcome::Failed{"später"}});
  app->settings_page = SettingsPage::Look;
  frame(*app);
  // Still in its slot: other sub-pages do not take the result, so it cannot get lost while the
  // user is elsewhere.
  EXPECT_TRUE(app->setup_result->get().has_value());
  app->settings_page = SettingsPage::Deploy;
  frame(*app);
  // The slot is emptied when the result is taken, so a later frame does not apply it a second
  // time.
  EXPECT_FALSE(app->setup_result->get().has_value());
  EXPECT_EQ(app->setup_message, "später");
}

TEST_F(SettingsFrame, EveryTabDrawsAFrame) {
  // Covers the values 0 to 7. A page added beyond them is drawn here only once the bound is
  // raised.
  for (std::uint8_t tab = 0; tab < 8; ++tab) {
    app->settings_page = static_cast<SettingsPage>(tab);
    frame(*app);
  }
  EXPECT_TRUE(laid_out("nav:set.about"));
}

// Hands out whatever the test puts into its public fields, at the time of the call, so a test can
// change the devices between two frames.
class FakeAudio final : public platform::AudioBackend {
 public:
  Result<std::vector<platform::AudioDeviceInfo>> devices(platform::AudioDirection direction) override {
    return direction == platform::AudioDirection::Input ? inputs : outputs;
  }
  Result<std::optional<platform::AudioDeviceInfo>> default_device(platform::AudioDirection direction) override {
    return direction == platform::AudioDirection::Input ? default_input : default_output;
  }
  Result<std::unique_ptr<platform::AudioStream>> open_stream(platform::AudioDirection, const platform::AudioDeviceInfo&,
                                                             const platform::StreamConfig&, platform::AudioDataCallback,
                                                             platform::AudioErrorCallback) override {
    return fail("Ton: kein Gerät");
  }
  std::vector<platform::AudioDeviceInfo> inputs, outputs;
  std::optional<platform::AudioDeviceInfo> default_input, default_output;
};

platform::AudioDeviceInfo named(std::string name) {
  platform::AudioDeviceInfo info;
  info.name = std::move(name);
  return info;
}

TEST_F(SettingsFrame, AudioListsAreSortedWithoutDuplicatesWithTheDefaults) {
  auto audio = std::make_shared<FakeAudio>();
  // Four entries become two: the second "Mikro B" and the empty name are dropped. Among the
  // outputs a name made of a blank is dropped as well.
  audio->inputs = {named("Mikro B"), named("Mikro A"), named("Mikro B"), named("")};
  audio->outputs = {named("Lautsprecher"), named(" "), named("Kopfhörer"), named("Lautsprecher")};
  audio->default_input = named("Mikro A");
  // The test keeps its own pointer to the backend, which is how it can change the device list
  // further down.
  platform::replace_audio_backend(audio);
  app->settings_page = SettingsPage::Audio;
  frame(*app);
  EXPECT_EQ(app->microphone_names, (std::vector<std::string>{"Mikro A", "Mikro B"}));
  EXPECT_EQ(app->speaker_names, (std::vector<std::string>{"Kopfhörer", "Lautsprecher"}));
  EXPECT_EQ(app->default_microphone, "Mikro A");
  // No default output was set, and the dash stands for that.
  EXPECT_EQ(app->default_speaker, "-");
  // Filled once: a later device list does not replace them.
  audio->inputs = {named("Neu")};
  frame(*app);
  EXPECT_EQ(app->microphone_names.front(), "Mikro A");
  EXPECT_FALSE(std::filesystem::exists(appearance_path()));  // nothing changed, nothing written
  // The replaced backend is not part of the fixture and would stay for later tests. The checks
  // above are all EXPECT, so a failure does not skip this line.
  platform::replace_audio_backend(nullptr);
}

}  // namespace
}  // namespace wl
