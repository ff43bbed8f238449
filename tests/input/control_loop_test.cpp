// The control loop's mapping of the viewer's messages to injected events, against a recording injector.
#include "hostside/control_loop.h"
#include "datafiles/folders.h"

#include <boost/asio/io_context.hpp>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "input/fake_devices.h"
#include "shared/host_state.h"
#include "support/tempenv/temp_env.h"
#include "input/manual_clock.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

using test::ClipboardLog;
using test::FakeClipboard;
using test::FakeInjector;
using test::InjectionLog;
using test::TypedCharacter;

// What the control sent to the viewer, decoded. The output callback and the test share it, and
// setting closed makes the callback refuse like an outbox whose receiver has gone.
struct Sent {
  std::vector<WireMessage> messages;
  bool closed = false;
};

// Drives HostControl directly on the test's thread, without the loop. The fake devices are moved
// into the control, so the tests look at them through the logs they share.
struct ControlFixture : ::testing::Test {
  std::shared_ptr<InjectionLog> log = std::make_shared<InjectionLog>();
  std::shared_ptr<ClipboardLog> clip = std::make_shared<ClipboardLog>();
  std::shared_ptr<Sent> sent = std::make_shared<Sent>();
  test::ManualClock clock;
  SharedHost shared = std::make_shared<SharedHostState>();
  std::unique_ptr<HostControl> control;

  void SetUp() override {
    ControlLoopDevices devices;
    devices.injector = std::make_unique<FakeInjector>(log);
    devices.clipboard = ClipboardWatch(std::make_unique<FakeClipboard>(clip), clock);
    auto out = sent;
    control = std::make_unique<HostControl>(
        shared,
        [out](Bytes bytes) {
          if (out->closed) return false;
          // Decoding again lets tests compare typed messages instead of bytes. The result is used
          // unchecked, so the control has to send well-formed messages.
          out->messages.push_back(*decode_wire_message(bytes));
          return true;
        },
        std::move(devices));
  }
  // The default area is empty, which does for messages that carry no position.
  void act(WireMessage message, CaptureRect area = {}) { control->act(message, area); }
  std::vector<test::Injected>& events() { return log->events; }
};

MouseEvent mouse(std::int32_t dx, std::int32_t dy, std::int32_t data, std::uint32_t flags) {
  return {dx, dy, data, flags};
}

// x and y are ten-thousandths of the captured area; dx and dy are the expected position on the
// virtual desktop, from 0 to 65535.
struct AbsoluteCase {
  VirtualScreen screen;
  CaptureRect area;
  std::int32_t x, y;
  std::int32_t dx, dy;
};

// Worked through for the second monitor: 0 in the primary's area is pixel 0, which lies 1920
// pixels from the desktop's left edge at -1920. Then 1920 * 65535 / 3840 = 32767.5, cut to 32767.
// Values outside the area, such as -500, give a pixel beyond the edge and are clamped.
TEST(AbsoluteMouse, MapsTheCapturedAreaOntoTheVirtualDesktop) {
  const VirtualScreen single{0, 0, 1920, 1080};
  const VirtualScreen left_of_primary{-1920, 0, 3840, 1080};
  const AbsoluteCase cases[] = {
      {single, {0, 0, 1920, 1080}, 0, 0, 0, 0},
      {single, {0, 0, 1920, 1080}, 10000, 10000, 65535, 65535},
      {single, {0, 0, 1920, 1080}, 5000, 5000, 32767, 32767},
      {single, {0, 0, 1920, 1080}, -500, 20000, 0, 65535},         // outside: clamped
      {left_of_primary, {0, 0, 1920, 1080}, 0, 0, 32767, 0},       // the primary's left edge
      {left_of_primary, {-1920, 0, 1920, 1080}, 10000, 5000, 32767, 32767},
      {left_of_primary, {-1920, 0, 1920, 1080}, 0, 0, 0, 0},
      {{0, 0, 0, 0}, {0, 0, 1920, 1080}, 5000, 5000, 65535, 65535},  // no metrics: divide by 1, clamped
  };
  for (const AbsoluteCase& c : cases) {
    MouseEvent event = absolute_mouse_event(wire::MouseAbsolute{c.x, c.y}, c.area, c.screen);
    EXPECT_EQ(event, mouse(c.dx, c.dy, 0, 0xC001)) << c.x << "," << c.y << " on left " << c.screen.left;
  }
}

TEST_F(ControlFixture, AbsoluteMoveReadsTheVirtualScreenForEveryEvent) {
  act(wire::MouseAbsolute{0, 0});
  // The same message now has to land elsewhere: 1920 of 3840 pixels gives 32767 instead of 0. A
  // screen size remembered from the first event would yield 0 again.
  log->screen = {-1920, 0, 3840, 1080};
  act(wire::MouseAbsolute{0, 0});
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(std::get<MouseEvent>(events()[0]).dx, 0);
  EXPECT_EQ(std::get<MouseEvent>(events()[1]).dx, 32767);
}

TEST_F(ControlFixture, RelativeMoveWheelAndButtons) {
  // A move by nothing injects nothing, so the expected list starts with the second move.
  act(wire::MouseRelative{0, 0});
  act(wire::MouseRelative{-7, 3});
  act(wire::MouseWheel{-1});
  act(wire::MouseWheel{3});
  // Buttons 3 and 4 share one flag and differ only in the data field, 1 or 2. An unknown button
  // such as 9 is treated like button 0. The wheel counts in steps of 120, so 3 becomes 360.
  const std::pair<std::uint8_t, MouseEvent> buttons[] = {
      {0, mouse(0, 0, 0, 0x0002)}, {1, mouse(0, 0, 0, 0x0008)}, {2, mouse(0, 0, 0, 0x0020)},
      {3, mouse(0, 0, 1, 0x0080)}, {4, mouse(0, 0, 2, 0x0080)}, {9, mouse(0, 0, 0, 0x0002)},
  };
  for (const auto& [button, expected] : buttons) act(wire::MouseButton{button, true});
  act(wire::MouseButton{1, false});
  std::vector<test::Injected> expected = {mouse(-7, 3, 0, 0x0001), mouse(0, 0, -120, 0x0800),
                                          mouse(0, 0, 360, 0x0800)};
  for (const auto& [button, event] : buttons) expected.emplace_back(event);
  expected.emplace_back(mouse(0, 0, 0, 0x0010));
  EXPECT_EQ(events(), expected);
}

TEST_F(ControlFixture, NamedKeysFollowTheTable) {
  struct Row {
    std::uint32_t value;
    std::uint16_t vk;
    std::uint32_t flags_down;
  };
  // Values 30 to 41 run in step with the key codes: 35 is 0x70 + 5 = 0x75 and 41 is 0x70 + 11 =
  // 0x7B. The last column is 1 for extended keys, and a release adds 2 to it.
  const Row rows[] = {{1, 0x08, 0}, {2, 0x0D, 0}, {5, 0x25, 1}, {9, 0x2E, 1}, {15, 0x20, 0}, {20, 0x10, 0},
                      {23, 0x5B, 1}, {30, 0x70, 0}, {35, 0x75, 0}, {41, 0x7B, 0}};
  for (const Row& row : rows) {
    events().clear();
    act(wire::Key{row.value, true, true});
    act(wire::Key{row.value, true, false});
    ASSERT_EQ(events().size(), 2u) << row.value;
    KeyEvent down = std::get<KeyEvent>(events()[0]);
    KeyEvent up = std::get<KeyEvent>(events()[1]);
    EXPECT_EQ(down.virtual_key, row.vk);
    EXPECT_EQ(down.flags, row.flags_down);
    EXPECT_EQ(up.flags, row.flags_down | 2u);
    EXPECT_EQ(down.scan, scan_code_of_virtual_key(row.vk));
  }
  // The loop compares scan codes with the same function that supplies them and would pass if that
  // returned 0 throughout; this check rules that out.
  EXPECT_NE(scan_code_of_virtual_key(0x70), 0);
}

TEST_F(ControlFixture, UnknownNamedValuesAndInvalidCharactersInjectNothing) {
  // Both ends of the table and the edges of its gaps: 15 and 20 are valid but 16 and 19 are not,
  // and likewise 24 and 29 between 23 and 30.
  for (std::uint32_t value : {0u, 16u, 19u, 24u, 29u, 42u, 1000u}) act(wire::Key{value, true, true});
  // The first and last surrogate, the first value past the Unicode range and the largest number;
  // none of them is a character.
  for (std::uint32_t value : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) act(wire::Key{value, false, true});
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(control->held_keys().empty());
}

TEST_F(ControlFixture, CharactersAreTypedAndNotHeld) {
  // Too large for 16 bits, yet the injector gets it as one character. Held keys are virtual key
  // codes, so typed characters do not appear among them.
  act(wire::Key{0x1F600, false, true});
  act(wire::Key{0xE9, false, false});
  std::vector<test::Injected> expected = {TypedCharacter{0x1F600, true}, TypedCharacter{0xE9, false}};
  EXPECT_EQ(events(), expected);
  EXPECT_TRUE(control->held_keys().empty());
}

TEST_F(ControlFixture, RawKeysAreHeldUntilReleased) {
  // The second field marks an extended key, the third tells press from release.
  act(wire::RawKey{0x41, false, true});
  act(wire::RawKey{0x25, true, true});
  EXPECT_EQ(control->held_keys(), (HeldKeys{0x25, 0x41}));
  act(wire::RawKey{0x41, false, false});
  EXPECT_EQ(control->held_keys(), (HeldKeys{0x25}));
  EXPECT_EQ(std::get<KeyEvent>(events()[1]).flags, 1u);
  EXPECT_EQ(std::get<KeyEvent>(events()[2]), (KeyEvent{0x41, scan_code_of_virtual_key(0x41), 2}));
}

// Releases as the clean-up sends them: flag 2 alone, without the extended bit, in the order given.
std::vector<KeyEvent> key_ups(std::initializer_list<std::uint16_t> keys) {
  std::vector<KeyEvent> ups;
  for (std::uint16_t key : keys) ups.push_back({key, scan_code_of_virtual_key(key), 2});
  return ups;
}

TEST(ReleaseHeldKeys, LiftsHeldKeysWithoutExtendedFlagThenTheModifiers) {
  auto log = std::make_shared<InjectionLog>();
  FakeInjector injector(log);
  // Only the key code is remembered, not whether the key was extended, so the release of 0x25 goes
  // out with flag 2 although its press carries 1.
  HeldKeys held{0x25};
  release_held_keys(held, injector);
  EXPECT_TRUE(held.empty());
  std::vector<test::Injected> expected;
  for (const KeyEvent& up : key_ups({0x25, 0x10, 0x11, 0x12, 0x5B, 0x5C, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5})) {
    expected.emplace_back(up);
  }
  EXPECT_EQ(log->events, expected);
  log->events.clear();
  release_held_keys(held, injector);
  // With nothing held, the eleven modifier releases are still sent, which also lifts modifiers
  // that this control did not press itself.
  EXPECT_EQ(log->events.size(), 11u);
}

struct SpecialCase {
  std::uint8_t code;
  std::vector<test::Injected> events;
  std::string status;
};

// Builds the flags from two bits: extended gives 1 and release gives 2, so releasing an extended
// key has 3.
KeyEvent key(std::uint16_t vk, bool extended, bool down) {
  return {vk, scan_code_of_virtual_key(vk), (extended ? 1u : 0u) | (down ? 0u : 2u)};
}

TEST_F(ControlFixture, SpecialKeysInjectTheirSequencesAndSetTheStatus) {
  // The key sequences release in reverse order of pressing, so a modifier stays down until the key
  // it belongs to is up again. Code 1 injects no keys; it asks the injector for the secure
  // attention, which the fake refuses, and the status reports that.
  const SpecialCase cases[] = {
      {1, {}, "Sondertaste: Ctrl+Alt+Entf nicht erlaubt (Host muss als Dienst laufen)"},
      {2,
       {key(0x11, false, true), key(0x10, false, true), key(0x1B, false, true), key(0x1B, false, false),
        key(0x10, false, false), key(0x11, false, false)},
       "Sondertaste: Task-Manager"},
      {3, {key(0x5B, true, true), key(0x5B, true, false)}, "Sondertaste: Windows-Taste"},
      {4, {key(0x12, false, true), key(0x09, false, true), key(0x09, false, false), key(0x12, false, false)},
       "Sondertaste: Alt+Tab"},
      {5, {key(0x5B, true, true), key(0x4C, false, true), key(0x4C, false, false), key(0x5B, true, false)},
       "Sondertaste: Gesperrt"},
      {0, {}, "Sondertaste: unbekannt"},
      {7, {}, "Sondertaste: unbekannt"},
  };
  for (const SpecialCase& c : cases) {
    events().clear();
    act(wire::SpecialKey{c.code});
    EXPECT_EQ(events(), c.events) << int(c.code);
    EXPECT_EQ(shared->host_status.get(), c.status);
    EXPECT_TRUE(control->held_keys().empty());
  }
  // Counted over the whole table, so none of the other codes may trigger the request.
  EXPECT_EQ(log->secure_attention_calls, 1);
}

TEST_F(ControlFixture, ReleaseAllLiftsKeysModifiersAndEveryButton) {
  act(wire::RawKey{0x41, false, true});
  // Drops the press itself, so that the list below holds nothing but the releases.
  events().clear();
  act(wire::SpecialKey{6});
  std::vector<test::Injected> expected;
  for (const KeyEvent& up : key_ups({0x41, 0x10, 0x11, 0x12, 0x5B, 0x5C, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5})) {
    expected.emplace_back(up);
  }
  // No button was pressed here, yet all five are released. The end of a session differs: it lifts
  // just the buttons that are held.
  for (const MouseEvent& up : {mouse(0, 0, 0, 0x0004), mouse(0, 0, 0, 0x0010), mouse(0, 0, 0, 0x0040),
                               mouse(0, 0, 1, 0x0100), mouse(0, 0, 2, 0x0100)}) {
    expected.emplace_back(up);
  }
  EXPECT_EQ(events(), expected);
  EXPECT_EQ(shared->host_status.get(), "Sondertaste: Eingaben freigegeben");
}

TEST_F(ControlFixture, SessionEndReleasesHeldKeysAndHeldButtons) {
  // The typed character is missing from held_keys(), but its press is remembered elsewhere, as the
  // end has to release it. 0x78 has already been released and must not be lifted a second time.
  act(wire::Key{0xE9, false, true});
  act(wire::Key{0x78, false, true});
  act(wire::Key{0x78, false, false});
  act(wire::RawKey{0x41, false, true});
  act(wire::MouseButton{1, true});
  act(wire::MouseButton{3, true});
  events().clear();
  control->end();
  // The order counts: characters first, then held keys, the modifiers and last the two held
  // buttons.
  std::vector<test::Injected> expected = {TypedCharacter{0xE9, false}};
  for (const KeyEvent& up : key_ups({0x41, 0x10, 0x11, 0x12, 0x5B, 0x5C, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5})) {
    expected.emplace_back(up);
  }
  expected.emplace_back(mouse(0, 0, 0, 0x0010));
  expected.emplace_back(mouse(0, 0, 1, 0x0100));
  EXPECT_EQ(events(), expected);
  events().clear();
  // Destroying the control ends it too, so the end must be harmless when it runs twice.
  control.reset();  // a second end does nothing
  EXPECT_TRUE(events().empty());
}

TEST_F(ControlFixture, ClipboardFlowsBothWaysOnlyWhileSyncIsOn) {
  control->begin();
  act(wire::ClipboardText{"vom Betrachter"});
  EXPECT_EQ(clip->writes, std::vector<std::string>{"vom Betrachter"});
  EXPECT_TRUE(control->sync_clipboard());
  EXPECT_TRUE(sent->messages.empty()) << "the text just written must not bounce back";

  clip->content = "lokal kopiert";
  // Moves the clipboard watch's clock on instead of sleeping, so that the new content is looked
  // at.
  clock.advance(std::chrono::milliseconds(600));
  EXPECT_TRUE(control->sync_clipboard());
  ASSERT_EQ(sent->messages.size(), 1u);
  EXPECT_EQ(sent->messages[0], WireMessage{wire::ClipboardText{"lokal kopiert"}});

  // The switch is read while the session runs and stops both directions. sync_clipboard() still
  // returns true, because a switched-off sync is no reason to end the loop.
  shared->clipboard_sync.store(false);
  act(wire::ClipboardText{"verworfen"});
  clip->content = "nicht senden";
  clock.advance(std::chrono::milliseconds(600));
  EXPECT_TRUE(control->sync_clipboard());
  EXPECT_EQ(clip->writes.size(), 1u);
  EXPECT_EQ(sent->messages.size(), 1u);
}

TEST_F(ControlFixture, ClosedOutboxEndsTheClipboardStep) {
  // There has to be something to send, since the closed outbox is noticed only when a message is
  // refused.
  clip->content = "text";
  sent->closed = true;
  EXPECT_FALSE(control->sync_clipboard());
}

TEST_F(ControlFixture, FileMessagesWithoutReceiverAreDropped) {
  // begin() has not been called, so neither message may add a row or cause an answer.
  act(wire::FileStart{1, 10, "a.txt"});
  act(wire::FileAck{1, 10});
  EXPECT_TRUE(shared->host_transfers.get().empty());
  EXPECT_TRUE(sent->messages.empty());
}

TEST_F(ControlFixture, BeginEmptiesHostRowsButLeavesTheViewerSessionAlone) {
  shared->host_transfers.set({TransferEntry{"alt", "", 1, 1, 1, true, true}});
  // This list belongs to the viewer side, which shares the same state; clearing it here would wipe
  // transfers of another session.
  shared->transfers.set({TransferEntry{"viewer", "", 1, 0, 0x80000001u, false, false}});
  control->begin();
  EXPECT_TRUE(shared->host_transfers.get().empty());
  EXPECT_EQ(shared->transfers.get().size(), 1u);
  // The file sender is published from begin() until end() and has to be withdrawn then, so that
  // nobody goes on using it after the session.
  EXPECT_TRUE(shared->host_file_sender.get() != nullptr);
  control->end();
  EXPECT_TRUE(shared->host_file_sender.get() == nullptr);
}

// Runs the real loop on its own thread. The thread is declared last and so is joined before the
// queues and cells go. That join waits for the loop, so a test has to end it first, by dropping
// the input sender or setting the stop flag.
struct LoopRun {
  boost::asio::io_context io;
  std::shared_ptr<InjectionLog> log = std::make_shared<InjectionLog>();
  SharedHost shared = std::make_shared<SharedHostState>();
  SharedSessionCells cells = new_session_cells();
  SharedCaptureRect rect = new_capture_rect();
  std::pair<HostOutbox, QueueReceiver<Bytes>> outbox = make_async_queue<Bytes>(io.get_executor());
  std::pair<InputQueueSender, InputQueueReceiver> input = make_input_queue();
  std::jthread thread;

  void start() {
    ControlLoopDevices devices;
    devices.injector = std::make_unique<FakeInjector>(log);
    // The devices own their parts through unique pointers and can only be moved, hence the mutable
    // lambda that passes them on.
    thread = std::jthread([this, devices = std::move(devices)]() mutable {
      run_host_control_loop(std::move(input.second), rect, outbox.first, cells, shared, std::move(devices));
    });
  }
};

TEST(ControlLoopThread, EndingTheQueueReleasesKeysAndButtonsAndKeepsPartialFiles) {
  test::TempDir dir;
  LoopRun run;
  run.shared->download_folder.set(dir.path());
  run.rect->set(CaptureRect{0, 0, 1920, 1080});
  run.start();
  run.input.first.push(wire::MouseAbsolute{10000, 0});
  run.input.first.push(wire::RawKey{0x41, false, true});
  run.input.first.push(wire::MouseButton{0, true});
  run.input.first.push(wire::FileStart{1, 100, "teil.txt"});
  run.input.first.push(wire::FileData{1, 0, Bytes(10, 'x')});
  // Dropping the sender is the signal to end, but messages already queued are still handled before
  // the loop stops.
  run.input.first.reset();  // the host session task lets go of the queue
  run.thread.join();
  ASSERT_GE(run.log->events.size(), 3u);
  // Shows that the loop used the capture area set above: the right edge maps to 65535, while an
  // empty area would have given 0.
  EXPECT_EQ(std::get<MouseEvent>(run.log->events[0]).dx, 65535);
  // The last 13 events are the end's work: one held key, eleven modifiers and one mouse button.
  std::vector<test::Injected> tail(run.log->events.end() - 13, run.log->events.end());
  EXPECT_EQ(std::get<KeyEvent>(tail[0]), (KeyEvent{0x41, scan_code_of_virtual_key(0x41), 2}));
  EXPECT_EQ(std::get<MouseEvent>(tail[12]), mouse(0, 0, 0, 0x0004));
  // Only 10 of 100 bytes arrived, so the file keeps its marked name and the final name must not
  // appear.
  EXPECT_TRUE(std::filesystem::exists(dir / "teil.txt.unvollstaendig"));
  EXPECT_FALSE(std::filesystem::exists(dir / "teil.txt"));
  EXPECT_EQ(run.shared->host_transfers.get().at(0).error, "Sitzung beendet");
  EXPECT_TRUE(run.shared->host_file_sender.get() == nullptr);
}

TEST(ControlLoopThread, StopFlagEndsTheLoopWithinItsWait) {
  LoopRun run;
  run.start();
  // Gives the loop time to reach its wait. The input queue stays open here, so the flag alone has
  // to end it.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  auto stop_time = std::chrono::steady_clock::now();
  run.cells->stop_flag.store(true);
  run.thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_time, std::chrono::seconds(2));
  EXPECT_EQ(run.log->events.size(), 11u) << "only the modifier key-ups of the end";
}

TEST(DesktopControlDevices, AMissingXDisplayIsLoggedAndInputIsDropped) {
  test::IsolatedFolders folders;
  folders.env.unset("DISPLAY");
  ensure_config_folder();
  ControlLoopDevices devices = desktop_control_devices();
  ASSERT_NE(devices.injector, nullptr);
  // The injector exists even without a display, so callers need no null check; sending a key must
  // simply have no effect.
  devices.injector->send_key({0x41, 0, 0});
  std::ifstream in(config_folder() / "capture.log");
  std::string log(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(log.find("Eingabe: X-Anzeige nicht erreichbar - Fernsteuerung aus"), std::string::npos) << log;
}

}  // namespace
}  // namespace wl
