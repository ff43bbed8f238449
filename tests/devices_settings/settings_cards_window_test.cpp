// The general, installation, access, about and audio cards in a real window under a private X server,
// each with its real counterpart: temporary program and system roots, a recording elevator, svcman as
// the service manager, the test update server and a private PulseAudio.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/about_audio_cards.h"
#include "app/settings_cards.h"
#include "base/files.h"
#include "datafiles/device_name.h"
#include "main/startup.h"
#include "platform/system/service_manager.h"
#include "support/process/child_process.h"
#include "support/pulse/pulse_server.h"
#include "support/tempenv/temp_env.h"
#include "support/update_server/update_server.h"
#include "support/window_harness.h"
#include "texts/texts.h"
#include "update/release.h"
#include "update/update_fixture.h"

namespace wl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing or unreadable file gives the same empty string as an empty one, so a test that cares
// whether the file is there has to ask fs::exists as well.
std::string file_text(const fs::path& path) { return read_file(path).value_or(""); }

// A path that cannot be opened yields an empty list, because the first getline already fails. That
// lets the tests count recorded calls before the first one has been made.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A test sets up `shared_`, opens the window with on_settings and hands it a probe. The probe
// clicks widgets by their layout name and then polls `shared_`, fields of the App or files on
// disk, since the card reacts in a later frame. An ASSERT inside a probe leaves only the probe, so
// code after on_settings still runs. The variables set in SetUp lead the program's paths into
// `dir_`, where the tests look for what the cards wrote.
class CardsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function alone. A derived SetUp carries on after the call and
    // must ask IsSkipped() itself.
    if (!window_.ready()) GTEST_SKIP() << window_.why();
    for (const char* name : {"cfg", "home", "programs", "programdata", "root", "registry", "svcman"})
      fs::create_directories(dir_ / name);
    env_.set("TN_CONFIG", (dir_ / "cfg").string());
    env_.set("HOME", (dir_ / "home").string());
    // A value inherited from the caller would take precedence over HOME/.config, and the autostart
    // test expects its entry below `home/.config`.
    env_.unset("XDG_CONFIG_HOME");
    env_.set("ProgramW6432", (dir_ / "programs").string());
    env_.set("ProgramData", (dir_ / "programdata").string());
    env_.set("TN_SYSTEM_ROOT", (dir_ / "root").string());
    env_.set("TN_REGISTRY_DIR", (dir_ / "registry").string());
    env_.set("TN_SYSTEMCTL", SVCMAN_BINARY);
    env_.set("SVCMAN_DIR", (dir_ / "svcman").string());
    // Loopback addresses for all three keep a test from reaching a real server. Fixtures that need
    // an answer set their own address after this SetUp.
    env_.set("TN_RELAY", "ws://127.0.0.1:9/");
    env_.set("TN_UPDATE_URL", "https://127.0.0.1:9/tn/dist/version-qulmo.json");
    env_.set("TN_MEET", "http://127.0.0.1:9");
    // Instead of gaining rights, this script writes its arguments as one line to a file. It
    // appends, so the calls of a whole test add up in order.
    set_elevator("echo \"$@\" >> " + recorded().string());
    set_ui_language_from("de");
    shared_->relay_url = "ws://127.0.0.1:9/";
    shared_->device_name.set("Kasse");
    // KeepPassword searches the stored file for exactly this text.
    shared_->session_password.set("gezeigt-42");
  }
  void TearDown() override {
    // Runs while `env_` still names the svcman folder and `dir_` still holds the unit, as members
    // are destroyed only after TearDown. Without the stop, the started sleep could outlive the
    // test.
    if (service_started_) std::system((std::string(SVCMAN_BINARY) + " stop wendloop.service >/dev/null 2>&1").c_str());
  }

  // Can be called again within a test: the stream truncates the old script, so the last body
  // counts. The unnamed ofstream is closed at the end of its statement, which means the script is
  // complete before it is made executable and announced.
  void set_elevator(const std::string& body) {
    fs::path script = dir_ / "elevator.sh";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    env_.set("TN_ELEVATOR", script.string());
  }
  fs::path recorded() const { return dir_ / "elevated.txt"; }
  // The options the elevated program was started with, one call per entry (the program path cut off).
  std::vector<std::string> elevated_options() const {
    std::vector<std::string> options;
    for (const std::string& line : lines_of(recorded())) {
      // Cuts at the first space followed by two dashes: "/x/wendloop --install --with-service"
      // becomes "--install --with-service". A call without options is kept whole, so it shows up
      // in a comparison instead of vanishing.
      auto cut = line.find(" --");
      options.push_back(cut == std::string::npos ? line : line.substr(cut + 1));
    }
    return options;
  }

  // A unit that svcman runs for real, so the service counts as installed and running.
  void install_unit() {
    fs::create_directories(dir_ / "root/etc/systemd/system");
    // The sleep stands in for the real service and lasts longer than the waits here. Writing the
    // unit does not start it, so tests that call only install_unit see an installed service that
    // is not running.
    std::ofstream(dir_ / "root/etc/systemd/system/wendloop.service")
        << "[Unit]\nDescription=Wendloop\n[Service]\nType=simple\nExecStart=/bin/sleep 600\n";
  }
  void start_service() {
    install_unit();
    // Set before the start is tried, so TearDown also stops a service whose start reported an
    // error or was never seen as active.
    service_started_ = true;
    // A failed ASSERT returns from this helper, not from the test that called it. The test goes on
    // and fails again at its next wait.
    ASSERT_EQ(std::system((std::string(SVCMAN_BINARY) + " start wendloop.service >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(window_.eventually([] { return platform::service_unit_active(); }));
  }

  // `prepare` runs after the page has been chosen, so a test can change any field of the App
  // before the probe begins. Both are captured by value and do not hang on the caller's arguments.
  void on_settings(SettingsPage page, const std::function<void()>& probe, const std::function<void(App&)>& prepare = {}) {
    window_.run(shared_, probe, [page, prepare](App& app) {
      app.page = Page::Settings;
      app.settings_page = page;
      if (prepare) prepare(app);
    });
  }
  // Each window opens under a pointer that rests where the last one left it: coming from elsewhere
  // makes the toolkit see the pointer arrive before the press.
  bool click(const std::string& name) {
    window_.move_to(2, 2);
    return window_.click(name);
  }
  bool has_colour_in(const WidgetRect& rect, Rgba colour) {
    // The casts cut fractions off: a rectangle from 10.6 to 20.2 is read from column 10 with a
    // width of 9. The outermost column may therefore be left out.
    auto pixels = window_.bgra(static_cast<int>(rect.x0), static_cast<int>(rect.y0),
                               static_cast<unsigned>(rect.x1 - rect.x0), static_cast<unsigned>(rect.y1 - rect.y0));
    // The bytes come as blue, green, red and a fourth that is replaced by 255, so only the colour
    // is compared. Writing `i + 3 < size` instead of subtracting keeps an empty buffer from
    // wrapping around, and the result is then false. One matching pixel is enough, which suits
    // thin text.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
      if (test::near(Rgba{pixels[i + 2], pixels[i + 1], pixels[i], 255}, colour, 24)) return true;
    return false;
  }
  // The fixture holds no App of its own; its fields are reached through window_.read. Fields of
  // `shared_` can be read directly, as the AboutWindow helper info() does.
  std::string notice() { return window_.read<std::string>([](App& app) { return app.status_text; }); }
  bool notice_becomes(const std::string& text) {
    return window_.eventually([&] { return notice() == text; });
  }

  test::WindowHarness window_{{.title = "Wendloop Karten", .width = 1200, .height = 800, .full_update = true}};
  test::TempDir dir_;
  // Declared after `dir_` and so destroyed before it: the variables hold paths inside that folder.
  test::ScopedEnv env_;
  // The window works on this same object, so changes made by a probe and by the cards meet here.
  // It outlives each single window, and a second on_settings in a test sees what the first one
  // left.
  SharedHost shared_ = std::make_shared<SharedHostState>();
  bool service_started_ = false;
};

TEST_F(CardsWindow, ABlankNameShowsTheDefaultWithoutWritingTheFile) {
  shared_->device_name.set("   ");
  on_settings(SettingsPage::General, [&] {
    // The wait has to come first. Until the card has replaced the blank name, the missing file
    // would prove nothing.
    EXPECT_TRUE(window_.eventually([&] { return shared_->device_name.get() == device_display_name(); }));
    EXPECT_FALSE(fs::exists(dir_ / "cfg/name.txt"));
  });
}

TEST_F(CardsWindow, TypedNameKeepsOnlyAllowedCharactersAndFortyOfThem) {
  on_settings(SettingsPage::General, [&] {
    ASSERT_TRUE(click("set.name"));
    // Selects the old name so that the typed text replaces it instead of being added to it.
    window_.key("ctrl+a");
    // Seven characters are typed and six remain, as the exclamation mark is dropped.
    window_.type("Kasse!7");
    EXPECT_TRUE(window_.eventually([&] { return shared_->device_name.get() == "Kasse7"; })) << shared_->device_name.get();
    // The name is stored just after it is shared, in the same frame.
    EXPECT_TRUE(window_.eventually([&] { return file_text(dir_ / "cfg/name.txt") == "Kasse7"; }));
    window_.key("ctrl+a");
    window_.type("Kasse 7");  // the space survives being typed at the end
    EXPECT_TRUE(window_.eventually([&] { return shared_->device_name.get() == "Kasse 7"; })) << shared_->device_name.get();
    window_.key("ctrl+a");
    // One more than the limit: of 41 characters the last is refused and 40 stay, both in the
    // shared name and in the file.
    window_.type(std::string(41, 'x'));
    const std::string forty(40, 'x');
    EXPECT_TRUE(window_.eventually([&] { return shared_->device_name.get() == forty; })) << shared_->device_name.get();
    EXPECT_TRUE(window_.eventually([&] { return file_text(dir_ / "cfg/name.txt") == forty; }));
  });
}

TEST_F(CardsWindow, TheOtherLanguageSwitchesTheTextsAndIsWrittenOnce) {
  const fs::path appearance = dir_ / "cfg/appearance.json";
  on_settings(SettingsPage::General, [&] {
    ASSERT_TRUE(click("set.lang"));
    ASSERT_TRUE(click("lang:Deutsch"));  // the language already set
    // The inner wait is kept short because it is repeated: each round asks briefly whether the
    // entry is still there, and the outer wait ends once it is gone.
    ASSERT_TRUE(window_.eventually([&] { return !window_.rect("lang:Deutsch", 50ms); }));  // the list closed
    // Here the wait is meant to run out. It gives false only if no file appeared during the whole
    // second, so choosing the language already set counts as no change.
    EXPECT_FALSE(window_.eventually([&] { return fs::exists(appearance); }, 1s));
    ASSERT_TRUE(click("set.lang"));
    ASSERT_TRUE(click("lang:English"));
    ASSERT_TRUE(window_.eventually([&] { return fs::exists(appearance); }));
    // Text table and stored code are joined into one string and read in a single visit to the
    // window, so both belong to the same moment.
    EXPECT_EQ(window_.read<std::string>([](App& app) { return std::string(tr("set.lang")) + "|" + app.appearance.lang; }),
              "Language|en");
    EXPECT_NE(file_text(appearance).find("\"en\""), std::string::npos) << file_text(appearance);
    // Taken only after the file exists and has been read, as the reference for the twenty visits
    // to the window that follow.
    auto written = fs::last_write_time(appearance);
    // Later frames compare equal and write nothing.
    for (int i = 0; i < 20; ++i) window_.on_window([](App&) {});
    EXPECT_EQ(fs::last_write_time(appearance), written);
  });
  // The click changed the language behind tr(), which is not part of the fixture and would stay
  // changed after this test.
  set_ui_language_from("de");
}

// One case for the program folder: no program in it, some other file under the program's name, or
// the running program itself. `here` is true only together with `installed`.
struct InstallPlace {
  const char* name;
  bool installed;
  bool here;
};

TEST_F(CardsWindow, TheStatusLineAndButtonsFollowWhereTheProgramLives) {
  for (InstallPlace place : {InstallPlace{"portabel", false, false}, InstallPlace{"woanders", true, false},
                             InstallPlace{"hier", true, true}}) {
    SCOPED_TRACE(place.name);
    fs::path program = dir_ / "programs/Wendloop/wendloop";
    // The name must be free before each round. create_hard_link throws if it exists, and writing
    // through a left-over hard link would open the test program's own file.
    fs::remove(program);
    fs::create_directories(program.parent_path());
    if (place.here) {
      // A hard link makes the install path another name of the very file that is running, which a
      // copy would not be. This form throws if both paths are not on the same file system.
      fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program);
    } else if (place.installed) {
      std::ofstream(program) << "anderes Programm";
    }
    on_settings(SettingsPage::General, [&] {
      ASSERT_TRUE(window_.rect(place.installed ? tr("set.repair") : tr("set.install_do")));
      // In the portable round the call waits out its 300 ms to establish that there is no
      // uninstall button. In the other two it returns once the button is laid out.
      EXPECT_EQ(window_.rect(tr("set.uninstall_do"), 300ms).has_value(), place.installed);
      auto dot = window_.rect("install:dot");
      ASSERT_TRUE(dot);
      Theme theme = current_theme();
      // The centre of the dot avoids its softened edge: from 10 to 18 the pixel at 14 is read.
      int x = static_cast<int>((dot->x0 + dot->x1) / 2), y = static_cast<int>((dot->y0 + dot->y1) / 2);
      // The dot is drawn in `good` only for the installed copy itself.
      EXPECT_TRUE(window_.eventually([&] { return test::near(window_.pixel(x, y), theme.good, 20) == place.here; }));
    });
  }
}

TEST_F(CardsWindow, InstallAndRepairStartTheElevatedProgramWithTheirOptions) {
  on_settings(SettingsPage::General, [&] {
    ASSERT_TRUE(click(tr("set.install_do")));
    // Waiting for the notice makes sure that the first click has been handled before the same
    // button is pressed again.
    ASSERT_TRUE(notice_becomes(tr("set.install_running")));
    ASSERT_TRUE(click(tr("set.install_with_service")));  // box off
    ASSERT_TRUE(click(tr("set.install_do")));
    // The counts 2, 3 and 4 in this test are running totals, because the elevator appends to a
    // single file across all three windows.
    EXPECT_TRUE(window_.eventually([&] { return elevated_options().size() == 2; }));
  });
  fs::create_directories(dir_ / "programs/Wendloop");
  // Any file under this name counts as an installation, so the next window offers to repair
  // instead of to install.
  std::ofstream(dir_ / "programs/Wendloop/wendloop") << "installiert";
  on_settings(SettingsPage::General, [&] {
    ASSERT_TRUE(click(tr("set.repair")));
    ASSERT_TRUE(notice_becomes(tr("set.repair_running")));
    EXPECT_TRUE(window_.eventually([&] { return elevated_options().size() == 3; }));
  });
  start_service();
  on_settings(SettingsPage::General, [&] {
    // The repair click takes its options from this state. Clicking before the card has noticed the
    // service would start the call without "--with-service".
    ASSERT_TRUE(window_.eventually([&] { return window_.read<bool>([](App& app) { return app.service_running; }); }));
    ASSERT_TRUE(click(tr("set.repair")));
    EXPECT_TRUE(window_.eventually([&] { return elevated_options().size() == 4; }));
    ASSERT_TRUE(click(tr("set.uninstall_do")));
    // Uninstalling first opens a dialog. The list below still has four entries, which shows that
    // this click started nothing elevated.
    EXPECT_TRUE(window_.eventually([&] { return window_.read<bool>([](App& app) { return app.uninstall_dialog; }); }));
  });
  // The first two calls differ by the box, the last two by the running service: repair leaves
  // "--with-service" out in the third call and adds it in the fourth.
  EXPECT_EQ(elevated_options(), (std::vector<std::string>{"--install --with-service", "--install", "--install",
                                                          "--install --with-service"}));
}

TEST_F(CardsWindow, RefusedElevationIsTheNoticeAndChangesNothing) {
  // Replaces the recording script, so nothing is recorded. The exit code alone has to lead the
  // card to its notice about refused rights.
  set_elevator("exit 126");
  on_settings(SettingsPage::General, [&] {
    ASSERT_TRUE(click(tr("set.install_do")));
    EXPECT_TRUE(notice_becomes("Administrator-Rechte wurden abgelehnt")) << notice();
    // The box keeps the value it had, so a second try would use the same options.
    EXPECT_TRUE(window_.read<bool>([](App& app) { return app.install_with_service; }));
  });
  on_settings(SettingsPage::Access, [&] {
    ASSERT_TRUE(click(tr("set.service")));
    EXPECT_TRUE(notice_becomes("Administrator-Rechte wurden abgelehnt")) << notice();
    EXPECT_FALSE(window_.read<bool>([](App& app) { return app.service_running; }));
  });
}

TEST_F(CardsWindow, AutostartSwitchWritesAndRemovesTheEntryAndKeepsItsValueOnFailure) {
  const fs::path entry = dir_ / "home/.config/autostart/Wendloop.desktop";
  auto autostart_on = [&] { return window_.read<bool>([](App& app) { return app.autostart_on; }); };
  on_settings(SettingsPage::Access, [&] {
    ASSERT_TRUE(click(tr("set.autostart")));
    // Entry and switch are tested in one condition, as they have to agree at the same moment and
    // not just one after the other.
    ASSERT_TRUE(window_.eventually([&] { return fs::exists(entry) && autostart_on(); }));
    ASSERT_TRUE(click(tr("set.autostart")));
    EXPECT_TRUE(window_.eventually([&] { return !fs::exists(entry) && !autostart_on(); }));
    // A file where the folder belongs: the entry cannot be written.
    fs::remove_all(entry.parent_path());
    std::ofstream(entry.parent_path()) << "kein Ordner";
    ASSERT_TRUE(click(tr("set.autostart")));
    EXPECT_TRUE(window_.eventually([&] { return !notice().empty(); }));
    // The switch follows whether the entry could be written, not the click itself.
    EXPECT_FALSE(autostart_on());
  });
}

TEST_F(CardsWindow, ServiceSwitchStartsTheElevatedCommandAndShowsTheStateOnceTheServiceRuns) {
  on_settings(SettingsPage::Access, [&] {
    ASSERT_TRUE(click(tr("set.service")));
    EXPECT_TRUE(notice_becomes(tr("set.service_tip")));
    EXPECT_TRUE(window_.eventually([&] { return elevated_options().size() == 1; }));
    // The recorder installs nothing, so the switch must not show the service as running just
    // because the command was started.
    EXPECT_FALSE(window_.read<bool>([](App& app) { return app.service_running; }));
    // Does what the elevated program would have done. The card has to discover the service by
    // itself, since no click happens in between.
    start_service();
    EXPECT_TRUE(window_.eventually([&] { return window_.read<bool>([](App& app) { return app.service_running; }); }));
    // The same switch now asks for the opposite, as the second recorded call "--uninstall-service"
    // shows.
    ASSERT_TRUE(click(tr("set.service")));
    EXPECT_TRUE(window_.eventually([&] { return elevated_options().size() == 2; }));
  });
  EXPECT_EQ(elevated_options(), (std::vector<std::string>{"--install-service", "--uninstall-service"}));
}

TEST_F(CardsWindow, ClipboardOffLeavesTheMarkerAndStaysOffAfterARestart) {
  // The file has inverted meaning: while it exists, the clipboard is off, and switching on deletes
  // it.
  const fs::path marker = dir_ / "cfg/noclip";
  on_settings(SettingsPage::Access, [&] {
    ASSERT_TRUE(click(tr("set.clip")));
    ASSERT_TRUE(window_.eventually([&] { return !shared_->clipboard_sync.load() && file_text(marker) == "1"; }));
  });
  // Builds the state anew from the configuration folder, as a program start does. The old object
  // is dropped, so the off value can come only from the marker and not from memory.
  shared_ = build_startup_state().shared;
  EXPECT_FALSE(shared_->clipboard_sync.load());
  on_settings(SettingsPage::Access, [&] {
    ASSERT_TRUE(click(tr("set.clip")));
    EXPECT_TRUE(window_.eventually([&] { return shared_->clipboard_sync.load() && !fs::exists(marker); }));
  });
}

TEST_F(CardsWindow, KeepPasswordWritesTheShownPasswordAndOffDeletesIt) {
  const fs::path stored = dir_ / "cfg/password.txt";
  on_settings(SettingsPage::Access, [&] {
    ASSERT_TRUE(click(tr("start.keep_pw")));
    ASSERT_TRUE(window_.eventually([&] { return fs::exists(stored); }));
    // Looks for the password anywhere in the file, so the test does not depend on how the rest is
    // laid out.
    EXPECT_NE(file_text(stored).find("gezeigt-42"), std::string::npos);
    ASSERT_TRUE(click(tr("start.keep_pw")));
    EXPECT_TRUE(window_.eventually([&] { return !fs::exists(stored); }));
  });
}

// The about card against the test update server.
class AboutWindow : public CardsWindow {
 protected:
  void SetUp() override {
    CardsWindow::SetUp();
    // The base may have skipped, for instance without a window. Its return does not end this
    // function, so the check is needed before anything is set up on top.
    if (IsSkipped()) return;
    // Overrides the unreachable address set by the base. The certificate authority of the test
    // server goes with it, as the address is useless to the updater unless it accepts that server.
    env_.set("TN_UPDATE_URL", server_.url(test::UpdateServer::record_path));
    env_.set("TN_UPDATE_CA", server_.ca_file().string());
    // The download fails (nothing at that path), so no program file is ever swapped here.
    server_.record(R"({"version":"0.30.0","url":")" + server_.url("/tn/dist/fehlt") +
                   R"(","sha256":")" + std::string(64, '0') + R"(","size":10})");
  }
  // Needs no visit to the window, since the status line is part of the shared state.
  std::string info() { return shared_->info_status.get(); }
  // The button carries the version found, so its appearance is the end of the search. A failure
  // returns only from this helper, and the caller then fails at its own click on the missing
  // button.
  void find_update() {
    ASSERT_TRUE(click("update:check"));
    ASSERT_TRUE(window_.rect("Update 0.30.0 installieren", 30s)) << info();
  }

  test::UpdateServer server_;
};

TEST_F(AboutWindow, CheckSaysItSearchesThenOffersTheFoundRelease) {
  // The offer depends on this: the record names 0.30.0, which must be higher than the program's
  // own version to count as an update.
  EXPECT_EQ(update::own_version(), "0.29.4");
  // A slow record, so the searching line is there to be seen.
  std::string record = R"({"version":"0.30.0","url":")" + server_.url("/tn/dist/fehlt") + R"(","sha256":")" + std::string(64, '0') + R"(","size":10})";
  test::UpdateRoute slow = test::UpdateRoute::bytes(record);
  // The record has at least 129 characters, so at 40 bytes per second it takes more than three
  // seconds. That leaves time to see the searching line and explains the longer wait for the
  // button.
  slow.bytes_per_second = 40;
  server_.route(test::UpdateServer::record_path, slow);
  on_settings(SettingsPage::About, [&] {
    // Without a check nothing may be offered, so the button seen later comes from the click.
    EXPECT_FALSE(window_.rect("Update 0.30.0 installieren", 500ms));
    ASSERT_TRUE(click("update:check"));
    EXPECT_TRUE(window_.eventually([&] { return info() == tr("upd.checking"); })) << info();
    EXPECT_TRUE(window_.rect("Update 0.30.0 installieren", 60s)) << info();
  });
}

TEST_F(AboutWindow, WithTheServiceTheClickLeavesTheOrderForIt) {
  // Only written, not started: an installed service is enough for the click to leave the work to
  // it.
  install_unit();
  fs::create_directories(dir_ / "programdata/Wendloop");  // the service's installation made it
  on_settings(SettingsPage::About, [&] {
    find_update();
    ASSERT_TRUE(click("Update 0.30.0 installieren"));
    EXPECT_TRUE(window_.eventually([&] { return info() == tr("upd.by_service"); })) << info();
    // Read without a wait, which relies on the info line being set after the flag has been
    // written.
    EXPECT_EQ(file_text(dir_ / "programdata/Wendloop/update-now.flag"), "1");
  });
}

TEST_F(AboutWindow, AnOrderThatCannotBeWrittenIsSaidInTheInfoLine) {
  install_unit();
  // A plain file in the folder's place makes every path below it fail. Unlike missing write
  // permission, this also holds when the tests run as root.
  std::ofstream(dir_ / "programdata/Wendloop") << "kein Ordner";
  on_settings(SettingsPage::About, [&] {
    find_update();
    ASSERT_TRUE(click("Update 0.30.0 installieren"));
    EXPECT_TRUE(window_.eventually([&] { return info().starts_with("Update-Auftrag nicht gespeichert: "); })) << info();
  });
}

TEST_F(AboutWindow, WithoutTheServiceTheWindowInstallsItself) {
  on_settings(SettingsPage::About, [&] {
    find_update();
    ASSERT_TRUE(click("Update 0.30.0 installieren"));
    // The line may already have given way to the error before a poll sees it, so a request counted
    // at the server is accepted as proof too. The next check then insists on the request.
    EXPECT_TRUE(window_.eventually([&] { return info() == "Installiere 0.30.0 ..." || server_.count("/tn/dist/fehlt") > 0; }));
    EXPECT_TRUE(window_.eventually([&] { return server_.count("/tn/dist/fehlt") > 0; }));
    EXPECT_TRUE(window_.eventually([&] { return info().starts_with("Update fehlgeschlagen: "); })) << info();
  });
}

TEST_F(AboutWindow, TheCardShowsTheVersionTheRelayAndTheDataFolder) {
  // In the order in which the card must show them, as the loop compares each row with the one
  // before.
  const std::vector<std::string> rows{"0.29.4", "ws://127.0.0.1:9/", (dir_ / "cfg").string()};
  on_settings(SettingsPage::About, [&] {
    Theme theme = current_theme();
    std::optional<WidgetRect> above;
    for (const std::string& value : rows) {
      SCOPED_TRACE(value);
      auto shown = window_.rect(value);
      ASSERT_TRUE(shown);
      EXPECT_TRUE(window_.eventually([&] { return has_colour_in(*shown, theme.text); }));
      if (above) {
        // Allows just under one pixel of overlap from rounding: if the upper row ends at 120, the
        // lower one may begin at 119.5 but not at 119.
        EXPECT_GT(shown->y0, above->y1 - 1);  // in this order, one under the other
      }
      above = shown;
    }
    window_.save_screenshot("about-card.png");
  });
}

// The card's own install swaps the running program and restarts it, which ends the process: it runs in
// a copy of this test program inside the temporary install root, started by the test below with
// "--version", which the restarted program then carries out.
constexpr const char* kSwapChild = "TN_KARTEN_TAUSCH_KIND";

// Written out instead of using TEST_F, which would register the test in every run. The inherited
// SetUp still gives it a window and an update server of its own.
class SwapChild : public AboutWindow {
 public:
  void TestBody() override {
    const std::string& next = test::next_program();
    server_.route("/dl/next", test::UpdateRoute::bytes(next));
    // Hash and size are computed from the bytes served, so the download matches its record and the
    // installation can go through to the end.
    server_.record(test::record_json("0.30.0", server_.url("/dl/next"), test::sha256_hex(next), next.size()));
    on_settings(SettingsPage::About, [&] {
      find_update();
      ASSERT_TRUE(click("Update 0.30.0 installieren"));
      // The line stays until the restart ends this process.
      if (window_.eventually([&] { return info() == "Installiere 0.30.0 ..."; })) {
        std::printf("Infozeile: %s\n", info().c_str());
        // Output to a pipe is held in a buffer, and the restart would discard it. Without the
        // flush the parent might never see the line it waits for.
        std::fflush(stdout);
      }
      // Used as a bounded wait whose result does not matter. If all goes well the restart ends the
      // process in here, so reaching the next line is a failure in itself.
      window_.eventually([&] { return info().starts_with("Update fehlgeschlagen: "); }, 120s);
      ADD_FAILURE() << "kein Neustart: " << info();
    });
  }
};

// Initialised while the program is being loaded, because a test must be registered before
// RUN_ALL_TESTS. Without the variable nothing is registered, and a normal run does not show this
// test. The value itself is never read, hence maybe_unused.
[[maybe_unused]] const bool swap_child_registered = [] {
  if (std::getenv(kSwapChild) == nullptr) return false;
  ::testing::RegisterTest("AboutSwapChild", "InstallsTheFoundRelease", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> AboutWindow* { return new SwapChild; });
  return true;
}();

TEST_F(AboutWindow, WithoutTheServiceTheClickSwapsInTheNewProgramAndRestartsIt) {
  const fs::path program = dir_ / "programs/Wendloop/wendloop";
  fs::create_directories(program.parent_path());
  std::error_code linked;
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program, linked);
  // A hard link cannot cross file systems. If the temporary folder lies on another one, a full
  // copy serves as well, since here only the path and the contents count.
  if (linked) fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
  // If both files were equal at the start, the last check would prove nothing. Comparing inside
  // ASSERT_FALSE also keeps a failure from printing two whole programs.
  ASSERT_FALSE(test::file_bytes(program) == test::next_program());
  // The filter leaves the child only the swap test; without it the child would run this test again
  // and start children of its own.
  test::ChildProcess child({program.string(), "--version"},
                           {{kSwapChild, "1"}, {"GTEST_FILTER", "AboutSwapChild.*"}, {"GTEST_OUTPUT", ""}});
  EXPECT_TRUE(child.wait_for_line(std::regex(R"(^Infozeile: Installiere 0\.30\.0 \.\.\.$)"), 180s)) << child.output();
  // This line cannot come from the test program, which prints only the info line itself. It shows
  // that the swapped program was started with the same argument.
  auto restarted = child.wait_for_line(std::regex(R"(^Wendloop (\d+\.\d+\.\d+)$)"), 180s);
  ASSERT_TRUE(restarted) << child.output();
  EXPECT_EQ((*restarted)[1], "0.30.0");
  EXPECT_EQ(child.wait_exit(60s), 0) << child.output();
  EXPECT_TRUE(test::file_bytes(program) == test::next_program());  // the program file is the new one
}

// Servers that stop sending end in the error texts after the slow-transfer window, while frames go on.
TEST_F(AboutWindow, AStalledServerEndsInItsErrorTextWhileTheWindowDrawsOn) {
  env_.set("TN_UPDATE_LANGSAM_SEK", "2");
  for (bool in_download : {false, true}) {
    SCOPED_TRACE(in_download ? "Download" : "Suche");
    const std::string record = test::record_json("0.30.0", server_.url("/dl/haengt"), std::string(64, '0'), 100000);
    test::UpdateRoute stalled = test::UpdateRoute::bytes(in_download ? std::string(100000, 'x') : record);
    // Sending stops right after the beginning, far from the full length, so only the time limit
    // can end the transfer. In the first round this hits the record, in the second the program
    // file.
    stalled.stall_after = 5;
    if (in_download) {
      server_.record(record);
      server_.route("/dl/haengt", stalled);
    } else {
      server_.route(test::UpdateServer::record_path, stalled);
    }
    // The shared state lives through both rounds; the error text of the first would otherwise
    // still stand when the second begins.
    shared_->set_info_status("");
    on_settings(SettingsPage::About, [&] {
      ASSERT_TRUE(click("update:check"));
      std::string waiting = tr("upd.checking");
      if (in_download) {
        ASSERT_TRUE(window_.rect("Update 0.30.0 installieren", 30s)) << info();
        ASSERT_TRUE(click("Update 0.30.0 installieren"));
        waiting = "Installiere 0.30.0 ...";
      }
      ASSERT_TRUE(window_.eventually([&] { return info() == waiting; })) << info();
      int frames = 0;
      const auto until = std::chrono::steady_clock::now() + 60s;
      // Keeps visiting the window until the line changes. The 60 seconds only stop a hang, and the
      // check of the error text then reports it.
      while (info() == waiting && std::chrono::steady_clock::now() < until) {
        window_.on_window([](App&) {});
        ++frames;
      }
      EXPECT_TRUE(info().starts_with(in_download ? "Update fehlgeschlagen: " : "Suche fehlgeschlagen: ")) << info();
      EXPECT_NE(info().find("zu langsam"), std::string::npos) << info();
      // More than ten answered visits show that the window's loop was not blocked while the
      // transfer stood still.
      EXPECT_GT(frames, 10);
      EXPECT_TRUE(window_.rect("info-line"));
      window_.save_screenshot(in_download ? "about-download-stalled.png" : "about-check-stalled.png");
    });
  }
}

TEST_F(AboutWindow, AutoUpdateBoxCreatesAndDeletesTheMarker) {
  // Inverted like the clipboard marker: the file exists while automatic updates are off.
  const fs::path marker = dir_ / "cfg/noupdate";
  on_settings(SettingsPage::About, [&] {
    ASSERT_TRUE(click(tr("upd.auto")));
    ASSERT_TRUE(window_.eventually([&] { return fs::exists(marker) && !shared_->auto_update.load(); }));
    EXPECT_EQ(file_text(marker), "1");
    ASSERT_TRUE(click(tr("upd.auto")));
    EXPECT_TRUE(window_.eventually([&] { return !fs::exists(marker) && shared_->auto_update.load(); }));
  });
}

}  // namespace
}  // namespace wl

namespace wl {
namespace {

// The audio card with a private PulseAudio (null sink and source).
class AudioWindow : public CardsWindow {
 protected:
  void SetUp() override {
    CardsWindow::SetUp();
    // As in AboutWindow, a skip in the base returns here and must be passed on.
    if (IsSkipped()) return;
    if (!pulse_->running()) GTEST_SKIP() << "kein PulseAudio: " << pulse_->error();
  }
  // The type has to be named at each call, because it cannot be deduced from a lambda passed as
  // std::function.
  template <class T>
  T read(const std::function<T(App&)>& reader) { return window_.read<T>(reader); }

  // Held by pointer so that a test can end the sound server midway with reset(). It is created
  // along with the fixture, before SetUp asks whether it runs.
  std::unique_ptr<test::PulseServer> pulse_ = std::make_unique<test::PulseServer>();
};

TEST_F(AudioWindow, RowsListTheDevicesAndTheDefaultEntryClearsAStoredOneThatIsGone) {
  on_settings(SettingsPage::Audio, [&] {
    // Asked afresh each time, as the list is filled by the card after the window has opened.
    auto names = [&] { return read<std::vector<std::string>>([](App& app) { return app.microphone_names; }); };
    ASSERT_TRUE(window_.eventually([&] { return !names().empty(); }));
    ASSERT_TRUE(click("device:set.mic_dev"));
    for (const std::string& name : names()) EXPECT_TRUE(window_.rect("device-entry:" + name)) << name;
    std::string fallback = read<std::string>([](App& app) { return app.default_microphone; });
    EXPECT_NE(fallback, "-");
    EXPECT_EQ(device_choice_shown(std::nullopt, fallback), "Standardgerät (" + fallback + ")");
    window_.key("Escape");
    // The stored "Altes Headset", set before the first frame, is not among the devices, so the
    // card marks it as gone in the second accent colour.
    auto gone = window_.rect("gone:set.mic_dev");
    ASSERT_TRUE(gone);
    EXPECT_TRUE(has_colour_in(*gone, current_theme().accent2));
    // No speaker was stored, so nothing can be missing there.
    EXPECT_FALSE(window_.rect("gone:set.spk_dev", 300ms));
    ASSERT_TRUE(click("device:set.mic_dev"));
    ASSERT_TRUE(click("device-default"));
    // Choosing the default removes the stored name altogether instead of storing the default
    // device's name, so the choice follows the system from then on.
    EXPECT_TRUE(window_.eventually([&] { return !read<bool>([](App& app) { return app.appearance.mic_dev.has_value(); }); }));
    EXPECT_FALSE(window_.rect("gone:set.mic_dev", 300ms));
    ASSERT_TRUE(window_.eventually([&] { return fs::exists(dir_ / "cfg/appearance.json"); }));
    EXPECT_EQ(file_text(dir_ / "cfg/appearance.json").find("Altes Headset"), std::string::npos);
  }, [](App& app) { app.appearance.mic_dev = "Altes Headset"; });
}

TEST_F(AudioWindow, LevelsFillTheirBarsAndOnePercentDrawsNothing) {
  shared_->audio_switches->level_out = 150;
  // The names run crosswise to the bars: `level_out` fills the microphone bar and `level_in` the
  // playback bar.
  shared_->audio_switches->level_in = 1;
  on_settings(SettingsPage::Audio, [&] {
    Theme theme = current_theme();
    auto mic = window_.rect("level:mic"), playback = window_.rect("level:playback");
    ASSERT_TRUE(mic && playback);
    EXPECT_NEAR(mic->x1 - mic->x0, 44.0f, 1.0f);
    int mid = static_cast<int>((mic->y0 + mic->y1) / 2);
    // The bar is 44 wide, so this pixel lies at about 40, or 91 percent. It is coloured only if
    // the level of 150 fills the bar nearly to its end.
    EXPECT_TRUE(window_.eventually([&] { return test::near(window_.pixel(static_cast<int>(mic->x1) - 4, mid), theme.accent, 20); }));
    // One percent of 44 is less than half a pixel. The check comes after the filled microphone bar
    // was seen, so the card has certainly been drawn.
    EXPECT_FALSE(has_colour_in(*playback, theme.good));
  });
}

TEST_F(AudioWindow, ReadingDevicesAgainFollowsTheSoundServer) {
  on_settings(SettingsPage::Audio, [&] {
    // Packs both counts and the default speaker into one text, such as "2/1 Name", so one
    // comparison covers them and a failure prints them all.
    auto lists = [&] {
      return read<std::string>([](App& app) {
        return std::to_string(app.microphone_names.size()) + "/" + std::to_string(app.speaker_names.size()) + " " +
               app.default_speaker;
      });
    };
    ASSERT_TRUE(window_.eventually([&] { return !lists().starts_with("0/0"); }));
    std::string before = lists();
    pulse_.reset();  // the sound server goes away
    // Points at a socket that does not exist, so that the next reading cannot find some other
    // sound server on the machine.
    env_.set("PULSE_SERVER", "unix:" + (dir_ / "kein-server").string());
    window_.on_window([](App&) {});
    EXPECT_EQ(lists(), before);  // the lists are kept until asked for
    ASSERT_TRUE(click(tr("set.dev_refresh")));
    // Both lists are empty and the dash stands for the missing default device.
    EXPECT_TRUE(window_.eventually([&] { return lists() == "0/0 -"; })) << lists();
  });
}

}  // namespace
}  // namespace wl
