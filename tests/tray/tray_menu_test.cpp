/*
 * Checks the tray menu's entries and the commands behind them without a real desktop. A recorder
 * supplies the service callbacks and keeps what they were asked to do, while a shared host state
 * supplies the ID to copy. Failures come back as a pending notice that is emptied when it is
 * taken, so the tests read it once after each command.
 */
#include <gtest/gtest.h>

#include "tray/tray.h"
#include "tray/tray_menu.h"

namespace wl::tray {
namespace {

// The desktop's services as a recorder.
struct FakeDesktop {
  // Holds the registered start command; no value means that autostart is off.
  std::optional<std::string> autostart;
  // Setting one of the error texts makes the matching service fail before it records anything.
  std::optional<std::string> autostart_error;
  std::optional<std::string> clipboard_error;
  std::vector<std::string> copied;
  std::vector<std::pair<std::string, std::string>> balloons;
  int fronts = 0;
  int quits = 0;

  // The callbacks capture this object by pointer, so it must outlive the services built from it.
  // Each call returns a new set that works on the same record.
  TrayMenuServices services() {
    TrayMenuServices s;
    s.bring_to_front = [this] { ++fronts; };
    s.copy_text = [this](const std::string& text) -> Status {
      if (clipboard_error) return fail(*clipboard_error);
      copied.push_back(text);
      return {};
    };
    s.read_autostart = [this] { return autostart; };
    s.set_autostart = [this](bool on) -> Status {
      if (autostart_error) return fail(*autostart_error);
      autostart = on ? std::optional<std::string>("\"/opt/wendloop\" --tray") : std::nullopt;
      return {};
    };
    s.balloon = [this](std::string_view title, std::string_view text) { balloons.emplace_back(title, text); };
    s.quit = [this] { ++quits; };
    return s;
  }
};

class TrayMenu : public ::testing::Test {
 protected:
  // The notice outlives a single test, so one left over from an earlier test is thrown away here.
  void SetUp() override { (void)take_tray_notice(); }
  FakeDesktop desktop;
  SharedHostState shared;
};

TEST_F(TrayMenu, EntriesInTheirOrderWithTheAutostartCheck) {
  auto entries = tray_menu_entries(desktop.services());
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].label, "Wendloop oeffnen");
  EXPECT_EQ(entries[1].label, "Meine ID kopieren");
  EXPECT_EQ(entries[2].label, "Mit Windows starten");
  EXPECT_FALSE(entries[2].checked);
  // Command 0 marks the entry between autostart and quit, which has no action of its own.
  EXPECT_EQ(entries[3].command, 0);
  EXPECT_EQ(entries[4].label, "Wendloop beenden");
  // The check mark follows the presence of a value, not its content.
  desktop.autostart = "x";
  EXPECT_TRUE(tray_menu_entries(desktop.services())[2].checked);
}

TEST_F(TrayMenu, CopyWithoutIdLeavesTheNoIdNotice) {
  run_tray_command(copy_id, &shared, desktop.services());
  EXPECT_TRUE(desktop.copied.empty());
  EXPECT_EQ(take_tray_notice(), "Noch keine ID - Tarnovelle ist nicht beim Relay angemeldet");
  // Taking the notice has already cleared it.
  EXPECT_EQ(take_tray_notice(), "");
}

TEST_F(TrayMenu, CopyPutsTheFormattedId) {
  shared.own_id.set("123456789");
  run_tray_command(copy_id, &shared, desktop.services());
  EXPECT_EQ(desktop.copied, std::vector<std::string>{"123 456 789"});
  EXPECT_EQ(take_tray_notice(), "");
  // Only the second copy fails, so the notice can come from nothing but the clipboard error.
  desktop.clipboard_error = "keine Anzeige";
  run_tray_command(copy_id, &shared, desktop.services());
  EXPECT_EQ(take_tray_notice(), "ID kopieren ging nicht: keine Anzeige");
}

TEST_F(TrayMenu, CopyWithoutStateDoesNothing) {
  // With no state there is no notice at all, unlike a state whose ID is still empty.
  run_tray_command(copy_id, nullptr, desktop.services());
  EXPECT_TRUE(desktop.copied.empty());
  EXPECT_EQ(take_tray_notice(), "");
}

TEST_F(TrayMenu, AutostartSwitchesBothWaysWithItsBalloon) {
  // The command reads the current setting and writes its opposite, so two runs end where they
  // began.
  run_tray_command(toggle_autostart, &shared, desktop.services());
  ASSERT_TRUE(desktop.autostart.has_value());
  run_tray_command(toggle_autostart, &shared, desktop.services());
  EXPECT_FALSE(desktop.autostart.has_value());
  using Balloon = std::pair<std::string, std::string>;
  EXPECT_EQ(desktop.balloons, (std::vector<Balloon>{{"Wendloop", "Startet ab jetzt automatisch mit Windows."},
                                                    {"Wendloop", "Startet nicht mehr automatisch mit Windows."}}));
}

TEST_F(TrayMenu, AutostartFailureIsANoticeWithoutBalloon) {
  desktop.autostart_error = "Ordner gesperrt";
  run_tray_command(toggle_autostart, &shared, desktop.services());
  EXPECT_TRUE(desktop.balloons.empty());
  EXPECT_EQ(take_tray_notice(), "Autostart ging nicht: Ordner gesperrt");
}

TEST_F(TrayMenu, OpenAndQuit) {
  run_tray_command(open_window, &shared, desktop.services());
  run_tray_command(quit, &shared, desktop.services());
  // An unknown command number is ignored: both counters stay at one.
  run_tray_command(99, &shared, desktop.services());
  EXPECT_EQ(desktop.fronts, 1);
  EXPECT_EQ(desktop.quits, 1);
}

TEST(TrayFlags, FrontClearsHiddenInTray) {
  // The flag is shared by the whole process; bringing the window forward also leaves it cleared
  // for later tests.
  set_hidden_in_tray(true);
  EXPECT_TRUE(hidden_in_tray());
  bring_window_to_front();
  EXPECT_FALSE(hidden_in_tray());
}

}  // namespace
}  // namespace wl::tray
