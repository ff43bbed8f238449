// The session window's mappings, the toolbar's texts, the capture decisions and the window's session
// operations, on headless frames with a recording outbox.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>
#include <X11/keysym.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>

#include "app/game_capture.h"
#include "app/session_input.h"
#include "app/session_ops.h"
#include "app/session_window.h"
#include "app_test_support.h"
#include "platform/gui/gui_texture.h"
#include "platform/input/virtual_keys.h"
#include "shared/runtime.h"
#include "texts/texts.h"
#include "viewer/viewer_session.h"
#include "vinput/release_key.h"
#include "wire/wire_message.h"
#include "xfer/file_receiver.h"

namespace wl::test {
namespace {

using gui::InputEvent;

// ---- pure mappings -------------------------------------------------------------------------------

TEST(SessionMapping, EdgesMapTo10000AndOutsideSendsNothing) {
  // The rectangle is left, top, right, bottom: 200 wide and 100 high. The point (200, 100) lies
  // 100/200 and 50/100 of the way in, which gives 5000 and 5000. Both edges belong to the picture,
  // so x = 300 still maps to 10000 while 301 maps to nothing.
  const PictureRect rect{100, 50, 300, 150};
  struct Case {
    double x, y;
    std::optional<std::pair<std::int32_t, std::int32_t>> expected;
  } cases[] = {
      {100, 50, std::pair(0, 0)},        {300, 150, std::pair(10000, 10000)}, {200, 100, std::pair(5000, 5000)},
      {301, 100, std::nullopt},          {200, 151, std::nullopt},            {99, 100, std::nullopt},
      {200, 49, std::nullopt},           {std::nan(""), 100, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(map_to_host(rect, c.x, c.y), c.expected) << c.x << "," << c.y;
  // The point lies on the rectangle, so only the width of 0.5 can be the reason for refusing it;
  // the next line does the same with a height of 0.9.
  EXPECT_EQ(map_to_host(PictureRect{10, 10, 10.5f, 20}, 10, 15), std::nullopt);  // under 1 x 1
  EXPECT_EQ(map_to_host(PictureRect{10, 10, 20, 10.9f}, 15, 10), std::nullopt);
}

TEST(SessionMapping, WheelRoundsToNotches) {
  // Halves round away from zero, so 0.5 gives 1 and -2.5 gives -3, while 0.4 is lost. The unit
  // scales first: 120 points make 2 notches and one page makes 3. Values too large for 32 bits
  // stop at the maximum, and NaN counts as no movement.
  EXPECT_EQ(wheel_notches(WheelUnit::Lines, 0.4), 0);
  EXPECT_EQ(wheel_notches(WheelUnit::Points, 120), 2);
  EXPECT_EQ(wheel_notches(WheelUnit::Lines, 0.5), 1);
  EXPECT_EQ(wheel_notches(WheelUnit::Lines, -2.5), -3);
  EXPECT_EQ(wheel_notches(WheelUnit::Pages, -1), -3);
  EXPECT_EQ(wheel_notches(WheelUnit::Lines, 1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(wheel_notches(WheelUnit::Lines, std::nan("")), 0);
}

// Upper and lower case give the same lower-case key because Shift travels as a key of its own.
// Special keys carry a number with the flag set, F1 to F12 running from 30 to 41. Characters such
// as the bar, the question mark or the brace have no entry and are not sent.
TEST(SessionMapping, KeyTableOverLogicalKeys) {
  struct Case {
    unsigned long keysym;
    std::optional<HostKey> expected;
  } cases[] = {
      {XK_BackSpace, HostKey{1, true}}, {XK_Return, HostKey{2, true}}, {XK_Escape, HostKey{4, true}},
      {XK_Down, HostKey{8, true}},      {XK_Insert, HostKey{14, true}}, {XK_space, HostKey{15, true}},
      {XK_F1, HostKey{30, true}},       {XK_F12, HostKey{41, true}},    {XK_F13, std::nullopt},
      {XK_a, HostKey{'a', false}},      {XK_A, HostKey{'a', false}},    {XK_z, HostKey{'z', false}},
      {XK_y, HostKey{'y', false}},      {XK_7, HostKey{'7', false}},    {XK_backslash, HostKey{'\\', false}},
      {XK_apostrophe, HostKey{'\'', false}}, {XK_bar, std::nullopt},    {XK_question, std::nullopt},
      {XK_braceleft, std::nullopt},     {XK_Super_L, std::nullopt},     {XK_udiaeresis, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(host_key_of_keysym(c.keysym), c.expected) << std::hex << c.keysym;
}

// The flag separates keys that share a code: Return and keypad Enter are both 0x0D, and only the
// keypad one sets it. Left and right modifiers keep separate codes, and a keysym without an entry
// yields code 0 instead of an empty optional.
TEST(SessionMapping, CapturedKeysMapThroughTheInvertedTable) {
  struct Case {
    std::uint32_t keysym;
    CapturedKey expected;
  } cases[] = {
      {XK_z, {0x5A, false}},       {XK_y, {0x59, false}},          {XK_Control_R, {0xA3, true}},
      {XK_Control_L, {0xA2, false}}, {XK_Shift_R, {0xA1, false}},  {XK_Alt_R, {0xA5, true}},
      {XK_Left, {0x25, true}},     {XK_KP_4, {0x64, false}},       {XK_KP_Enter, {0x0D, true}},
      {XK_Return, {0x0D, false}},  {XK_Super_L, {0x5B, true}},     {XK_F11, {0x7A, false}},
      {XK_Tab, {0x09, false}},     {XK_udiaeresis, {0, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(virtual_key_of_keysym(c.keysym), c.expected) << std::hex << c.keysym;
}

TEST(SessionMapping, FloatingBarPlacementAndDrag) {
  // The bar moves within the space it leaves free: (1920 - 700) * 0.5 = 610. In the next case the
  // width of 50 counts as 120, so the full fraction gives 1920 - 120 = 1800 past the screen's left
  // edge at 100.
  EXPECT_FLOAT_EQ(floating_bar_x(0, 1920, 700, 0.5f), 610);
  EXPECT_FLOAT_EQ(floating_bar_x(100, 1920, 50, 1.0f), 100 + 1800);  // at least 120 wide
  EXPECT_FLOAT_EQ(floating_bar_x(0, 600, 700, 0.5f), 0);             // wider than the screen
  EXPECT_FLOAT_EQ(floating_bar_x(0, 1920, 700, 7.0f), 1220);         // fraction clamped
  // A drag is divided by the same free space: 122 / 1220 adds 0.1 to the fraction. When bar and
  // screen are equally wide the divisor becomes 1, so one pixel adds 1.0 and the sum of 1.5 is
  // clamped to 1.
  EXPECT_FLOAT_EQ(dragged_bar_frac(0.5f, 122, 1920, 700), 0.6f);
  EXPECT_FLOAT_EQ(dragged_bar_frac(0.5f, -5000, 1920, 700), 0.0f);
  EXPECT_FLOAT_EQ(dragged_bar_frac(0.5f, 1, 700, 700), 1.0f);         // divisor at least 1
}

TEST(SessionToolbarText, StatisticsDockedFloatingAndTooltip) {
  // The expected texts are German, so the language is fixed here and does not depend on the
  // machine's locale.
  set_ui_language_from("de");
  const ScreenSize screen{2560, 1440};
  SessionStats stats{59.6f, 1234.4f, 23};
  EXPECT_EQ(docked_stats_label(screen, stats, true), "2560x1440   60 fps   1234 kbit/s   23 ms   direkt");
  EXPECT_EQ(floating_stats_label(stats), "60 fps  23 ms");
  EXPECT_EQ(stats_tooltip(screen, stats, false), "2560x1440, 1234 kbit/s, über Relay");
  // Values that are not finite show as 0, so a NaN or an infinity never reaches the rounding to
  // whole numbers.
  SessionStats hostile{std::nanf(""), std::numeric_limits<float>::infinity(), 0};
  EXPECT_EQ(floating_stats_label(hostile), "0 fps  0 ms");
  EXPECT_EQ(stats_tooltip(screen, hostile, true), "2560x1440, 0 kbit/s, direkt");
}

TEST(SessionToolbarText, MenuEntries) {
  RemoteMonitor second{"DP-2", 2560, 1440, false};
  // The index counts from 0 and the label from 1, so index 1 reads "2."; the size appears only
  // when the last argument asks for it.
  EXPECT_EQ(monitor_entry(1, second, true), "2. DP-2 (2560x1440)");
  EXPECT_EQ(monitor_entry(1, second, false), "2. DP-2");
  // The name is cut after 47 letters because the next character takes two bytes and would not fit
  // whole. Cutting between those bytes would leave invalid UTF-8 in the menu.
  RemoteMonitor hostile{std::string(47, 'x') + "\xC3\xA4" + std::string(5000, 'y'), 1, 1, false};
  EXPECT_EQ(monitor_entry(254, hostile, false), "255. " + std::string(47, 'x') + "\u2026");
  // A host that offers no modes gets the built-in list of six; a list that is not empty is used as
  // it stands, even with a single entry.
  auto built_in = offered_display_modes({});
  ASSERT_EQ(built_in.size(), 6u);
  EXPECT_EQ(built_in.front(), std::pair(1280u, 720u));
  EXPECT_EQ(built_in.back(), std::pair(3840u, 2160u));
  EXPECT_EQ(offered_display_modes({{800, 600}}), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{800, 600}}));
}

TEST(SessionMapping, HostCursorIsClampedOnThePicture) {
  // The way back from map_to_host: 5000 of 10000 across a picture 100 wide and 200 high gives 10 +
  // 50 and 20 + 100. Positions outside the range stop at the edges, and a NaN lands on the left
  // edge.
  const PictureRect rect{10, 20, 110, 220};
  EXPECT_EQ(host_cursor_point(rect, 5000, 5000), std::pair(60.0f, 120.0f));
  EXPECT_EQ(host_cursor_point(rect, -4000, 99999), std::pair(10.0f, 220.0f));
  EXPECT_EQ(host_cursor_point(rect, std::nan(""), 10000), std::pair(10.0f, 220.0f));
}

TEST(GameCapture, HookDecisions) {
  struct Case {
    // The facts are, in order: key pressed, event injected, key is the release key. The verdict
    // pairs the decision with whether the press counts as a release request.
    KeyEventFacts event;
    bool captured;
    KeyVerdict expected;
  } cases[] = {
      {{true, false, false}, false, {KeyDecision::PassOn, false}},   // a key without capture
      {{true, false, true}, false, {KeyDecision::PassOn, true}},     // right Ctrl counts without capture
      {{false, false, true}, false, {KeyDecision::PassOn, false}},   // its release does not
      {{true, true, true}, false, {KeyDecision::PassOn, false}},     // injected right Ctrl is not counted
      {{true, false, false}, true, {KeyDecision::SendRaw, false}},   // captured key goes to the host
      {{false, false, false}, true, {KeyDecision::SendRaw, false}},
      {{true, false, true}, true, {KeyDecision::Swallow, true}},     // right Ctrl in capture
      {{false, false, true}, true, {KeyDecision::Swallow, false}},   // its lone release is swallowed
      {{true, true, false}, true, {KeyDecision::PassOn, false}},     // injected keys pass in capture
  };
  // Counting does not depend on capture: a physical press of right Ctrl counts either way, and
  // capture only decides whether it is swallowed or passed on. Captured keys go to the host on
  // press and on release, so no key stays held there.
  for (const Case& c : cases) {
    KeyVerdict verdict = decide_key_event(c.event, c.captured);
    EXPECT_EQ(verdict.decision, c.expected.decision);
    EXPECT_EQ(verdict.count_release_key, c.expected.count_release_key);
  }
}

TEST(GameCapture, LockPointIsOneValue) {
  // Both coordinates are set and read back together. Negative and extreme values show that neither
  // half spills over into the other.
  set_lock_point({-5, 123456});
  EXPECT_EQ(lock_point(), (LockPoint{-5, 123456}));
  set_lock_point({std::numeric_limits<std::int32_t>::min(), -1});
  EXPECT_EQ(lock_point(), (LockPoint{std::numeric_limits<std::int32_t>::min(), -1}));
  // Conversion cuts towards zero, so -7.9 becomes -7 and not -8. NaN gives 0 and a value beyond
  // the 32-bit range stops at the limit, where a plain cast would be undefined.
  EXPECT_EQ(to_pixel(std::nan("")), 0);
  EXPECT_EQ(to_pixel(1e20), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(to_pixel(-7.9), -7);
}

TEST(RequestWindow, SecondsLeft) {
  auto at = std::chrono::steady_clock::now();
  // The countdown starts at 60 and drops by whole elapsed seconds: 1999 ms count as one and leave
  // 59. It stops at 0 after 75 seconds and stays at 60 when the clock reads earlier than the
  // start.
  EXPECT_EQ(request_seconds_left(at, at), 60);
  EXPECT_EQ(request_seconds_left(at, at + std::chrono::milliseconds(1999)), 59);
  EXPECT_EQ(request_seconds_left(at, at + std::chrono::seconds(75)), 0);
  EXPECT_EQ(request_seconds_left(at, at - std::chrono::seconds(3)), 60);
}

// ---- the window with a recording outbox ----------------------------------------------------------

class RecordingOutbox final : public SessionOutbox {
 public:
  // Keeps each message in the order of sending and reports success, so the code under test goes on
  // as if the connection took it.
  bool push(WireMessage message) override {
    messages.push_back(std::move(message));
    return true;
  }
  std::vector<WireMessage> messages;
};

// The tests queue input events in the frame, draw one frame and compare what reached the outbox.
// Clock, frame, folders and shared state come from the base, so time passes only when a test
// advances the clock.
struct SessionWindow : AppFixtureBase, ::testing::Test {
  std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
  std::unique_ptr<App> app;

  // The outbox and the own id are in the shared state before the app is made. Capture belongs to
  // the hook, which outlives the fixture, so it is switched off here and again in the destructor;
  // otherwise one test would leave the next one captured.
  SessionWindow() {
    set_ui_language_from("de");
    shared->session_outbox.set(outbox);
    shared->own_id.set("111222333");
    release_key_hook().attach(shared);
    release_key_hook().set_capture(false);
    app = make_app();
  }
  ~SessionWindow() override { release_key_hook().set_capture(false); }

  // Sets the three things that make a picture count as shown: the connection, a texture and the
  // time of the last picture. Input tests call it first, since without a texture nothing is
  // forwarded.
  void show_picture() {
    shared->viewer_connected = true;
    // No GL in headless frames: a texture name of 0 only gives the picture its size.
    app->session_texture = std::make_shared<gui::Texture>(0, 1000, 500);
    app->last_picture_at = clock.now;
  }
  void view_frame() {
    ImGui::NewFrame();
    session_view(*app, frame);
    ImGui::Render();
    // Ends the frame's input, so events added before a view_frame() are handled once and do not
    // show up again in the next one.
    frame.next_frame();
  }
  // Forwarding goes by the keysym; the GLFW key and the modifiers stay 0 unless a test is about
  // F11, the window's own shortcut.
  static InputEvent key(unsigned long keysym, bool down, int glfw_key = 0, int mods = 0) {
    InputEvent event;
    event.kind = down ? InputEvent::Kind::KeyDown : InputEvent::Kind::KeyUp;
    event.keysym = keysym;
    event.key = glfw_key;
    event.mods = mods;
    return event;
  }
  static InputEvent move(double x, double y) {
    InputEvent event;
    event.kind = InputEvent::Kind::PointerMove;
    event.x = x;
    event.y = y;
    return event;
  }
  static InputEvent button(int number, bool down) {
    InputEvent event;
    event.kind = down ? InputEvent::Kind::ButtonDown : InputEvent::Kind::ButtonUp;
    event.button = number;
    return event;
  }
  static InputEvent wheel(double lines) {
    InputEvent event;
    event.kind = InputEvent::Kind::Wheel;
    // The wheel distance travels in y, the field that holds the position for pointer moves.
    event.y = lines;
    return event;
  }
  // Hands over the recorded messages and leaves the outbox empty, so each comparison sees only
  // what was sent since the last call.
  std::vector<WireMessage> take() { return std::exchange(outbox->messages, {}); }
};

TEST_F(SessionWindow, ShiftATravelsAsModifierThenLowerCaseKey) {
  show_picture();
  view_frame();
  // Throws away whatever the first frame sent, so the expected list holds only the key messages.
  take();
  // Shift is set as ImGui state and not as an event. The view compares that state from frame to
  // frame and sends key 20 before the frame's key events, so the host has Shift down when the "a"
  // arrives.
  ImGui::GetIO().KeyShift = true;
  frame.add(key(XK_a, true));
  frame.add(key(XK_a, false));
  view_frame();
  // The release of Shift is noticed only in another frame, which adds the closing message for key
  // 20.
  ImGui::GetIO().KeyShift = false;
  view_frame();
  std::vector<WireMessage> expected = {WireMessage{wire::Key{20, true, true}}, WireMessage{wire::Key{'a', false, true}},
                                       WireMessage{wire::Key{'a', false, false}}, WireMessage{wire::Key{20, true, false}}};
  EXPECT_EQ(take(), expected);
}

TEST_F(SessionWindow, RepeatsAndF11AreNotForwarded) {
  show_picture();
  view_frame();
  take();
  InputEvent repeat = key(XK_b, true);
  // Only the first press and the release go out; the event marked as a repeat between them is
  // dropped.
  repeat.repeat = true;
  frame.add(key(XK_b, true));
  frame.add(repeat);
  frame.add(key(XK_b, false));
  // Plain F11 toggles full screen here, and neither its press nor its release may reach the host.
  frame.add(key(XK_F11, true, GLFW_KEY_F11));
  frame.add(key(XK_F11, false, GLFW_KEY_F11));
  view_frame();
  std::vector<WireMessage> expected = {WireMessage{wire::Key{'b', false, true}}, WireMessage{wire::Key{'b', false, false}}};
  EXPECT_EQ(take(), expected);
  EXPECT_TRUE(app->fullscreen);
  frame.add(key(XK_F11, true, GLFW_KEY_F11, GLFW_MOD_CONTROL));
  view_frame();
  EXPECT_TRUE(app->fullscreen);  // Ctrl+F11 is no toggle; it goes to the host as F11
  // F11 is 40 because the function keys start at 30 with F1. Control is set on the event alone and
  // not in ImGui's state, so no modifier message comes before it, and only the press was queued.
  EXPECT_EQ(take(), (std::vector<WireMessage>{WireMessage{wire::Key{40, true, true}}}));
}

TEST_F(SessionWindow, TheFloatingBarStandsCentredInEveryFrameItIsSeen) {
  show_picture();
  app->fullscreen = true;
  int seen = 0;
  for (int i = 0; i < 4; ++i) {
    view_frame();
    const ImGuiWindow* bar = ImGui::FindWindowByName("##floating_bar");
    ASSERT_NE(bar, nullptr);
    // ImGui can hide a new window for a frame while it measures its contents. Such a frame shows
    // nothing, so its position does not matter.
    if (!bar->Active || bar->Hidden) continue;
    ++seen;
    const float display_width = ImGui::GetIO().DisplaySize.x;
    // The expected place is computed from the bar's real width in that frame, at the middle
    // fraction of 0.5. A bar placed by an outdated width would be off by more than the one pixel
    // allowed.
    EXPECT_NEAR(bar->Pos.x, floating_bar_x(0, display_width, bar->Size.x, 0.5f), 1.0f) << "frame " << i;
    EXPECT_GT(bar->Size.x, 300.0f) << "frame " << i;
  }
  // At most one of the four frames may be skipped above; without this check a bar that never
  // appears would pass.
  EXPECT_GE(seen, 3);
}

TEST_F(SessionWindow, ButtonsInsideThePictureSendPositionThenButtonOutsideNothing) {
  show_picture();
  view_frame();
  take();
  // The x of 590 is the middle of the picture, so the host position is about 5000; the tolerance
  // allows for rounding in the layout.
  frame.add(move(590, 500));
  frame.add(button(1, true));
  view_frame();
  auto sent = take();
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_TRUE(sent[0].is<wire::MouseAbsolute>());
  EXPECT_NEAR(sent[0].get_if<wire::MouseAbsolute>()->x, 5000, 10);
  // The move sends a position, and the press sends the same one again before the button, so the
  // host clicks at the right spot even if no move came just before.
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_EQ(sent[2], (WireMessage{wire::MouseButton{1, true}}));
  frame.add(move(590, 30));  // on the toolbar, above the picture
  frame.add(button(0, true));
  frame.add(button(0, false));
  // Moves and buttons outside the picture are dropped, but the wheel is forwarded wherever the
  // pointer stands, so it is the one message left.
  frame.add(wheel(-2));
  view_frame();
  EXPECT_EQ(take(), (std::vector<WireMessage>{WireMessage{wire::MouseWheel{-2}}}));
}

TEST_F(SessionWindow, WithoutAPictureNothingIsForwarded) {
  // Connected but without a texture: there is no picture to aim at, so keys and wheel are held
  // back as well as the pointer.
  shared->viewer_connected = true;
  view_frame();
  frame.add(key(XK_a, true));
  frame.add(move(590, 500));
  frame.add(wheel(3));
  view_frame();
  EXPECT_TRUE(take().empty());
}

TEST_F(SessionWindow, GameModeCapturesAtOnceAndLeavingReleasesOnce) {
  show_picture();
  // Choosing mode 1 switches capture on within the call, without waiting for a frame or a click
  // into the picture.
  set_session_mode(*app, 1);
  EXPECT_TRUE(input_captured());
  EXPECT_EQ(app->status_text, "Spielmodus: Maus + Tastatur werden komplett uebertragen. Rechte Strg = freigeben.");
  set_session_mode(*app, 0);
  EXPECT_FALSE(input_captured());
  set_session_mode(*app, 0);
  // Leaving mode 1 sends the new mode and then special key 6, because capture was on. The second
  // call with mode 0 finds capture off and sends only the mode.
  std::vector<WireMessage> expected = {WireMessage{wire::SetSessionMode{1}}, WireMessage{wire::SetSessionMode{0}},
                                       WireMessage{wire::SpecialKey{6}}, WireMessage{wire::SetSessionMode{0}}};
  EXPECT_EQ(take(), expected);
  EXPECT_EQ(app->status_text, "Fernwartung: scharfes Bild, absolute Maus.");
}

TEST_F(SessionWindow, EndingUnderCaptureReleasesAllThenTheModifiers) {
  show_picture();
  // Capture is set on the hook directly, so no mode message is recorded and the list below shows
  // only what ending the session sends.
  release_key_hook().set_capture(true);
  app->session_started = std::pair(std::string("123456789"), clock.now);
  app->end_session();
  // The modifiers are released although none was pressed in this test: the host must not be left
  // with a held key, whatever came before.
  std::vector<WireMessage> expected = {WireMessage{wire::SpecialKey{6}}, WireMessage{wire::Key{20, true, false}},
                                       WireMessage{wire::Key{21, true, false}}, WireMessage{wire::Key{22, true, false}}};
  EXPECT_EQ(take(), expected);
  EXPECT_FALSE(input_captured());
  EXPECT_FALSE(shared->viewer_connected);
  EXPECT_EQ(shared->viewer_status.get(), "Getrennt");
  EXPECT_FALSE(app->session_texture);
  EXPECT_FALSE(app->session_started);
}

TEST_F(SessionWindow, BookingNeverRevivesADeletedEntry) {
  app->book.note_connection("123456789", "", false);
  app->session_started = std::pair(std::string("123456789"), clock.now);
  // The entry stays in the list with its mark set. Booking 42 seconds must neither add to it nor
  // clear the mark nor append a second entry for the same id.
  app->book.entries.front().deleted = true;
  clock.advance(std::chrono::seconds(42));
  app->record_session_time();
  ASSERT_EQ(app->book.entries.size(), 1u);
  EXPECT_TRUE(app->book.entries.front().deleted);
  EXPECT_EQ(app->book.entries.front().seconds, 0u);
}

TEST_F(SessionWindow, DisconnectBooksTheWholeSeconds) {
  app->book.note_connection("123456789", "", false);
  app->session_started = std::pair(std::string("123456789"), clock.now);
  clock.advance(std::chrono::milliseconds(7900));
  app->end_session();
  // 7900 ms book as 7 full seconds. The book is loaded afresh from its file, so this also shows
  // that ending the session saves it.
  EXPECT_EQ(Book::load().entries.front().seconds, 7u);
}

// The home window's status line over a window session's life: the progress until it is in (the
// asker reads the code from there), nothing of it once in, and why it ended when it ended by itself.
// A connection handed over from elsewhere keeps its "please allow it" notice until the session is in.
TEST_F(SessionWindow, TheHomeStatusLineFollowsTheSessionUntilInAndSaysWhyItEndedByItself) {
  // What happens to the session between the first and the second frame of a case.
  enum class Then { Waits, GetsIn, EndsByItself, UserEnds };
  struct Case {
    Then then;
    std::string expected;
    bool handed_over = false;
  };
  const std::string waiting = "Warte auf Bestaetigung ... (Code 4711)";
  const std::string handed_over = "Verbindung zu 123 456 789 - bitte am anderen Rechner zulassen";
  const std::vector<Case> cases = {{Then::Waits, waiting},
                                   {Then::GetsIn, ""},
                                   {Then::EndsByItself, "Fehler: Relay-Verbindung verloren"},
                                   {Then::UserEnds, ""},
                                   {Then::Waits, handed_over, true},
                                   {Then::GetsIn, "", true}};
  for (const Case& c : cases) {
    app->status_text.clear();
    // Called after the text is cleared, because this call writes the notice that must then outlast
    // the waiting status.
    if (c.handed_over) app->hand_over_connection("123456789");
    app->session_started = std::pair(std::string("123456789"), clock.now);
    app->status_until = clock.now + std::chrono::seconds(8);  // the connect notice runs
    // No real session runs: a task made by hand stands for it, and the case drives it through the
    // shared flags and the finished mark.
    app->session_task = std::make_shared<WindowSessionTask>();
    app->session_task->stop = std::make_shared<ViewerSessionStop>();
    // All cases share one app, so the state the previous case left is set back to waiting here.
    shared->viewer_connected = false;
    shared->viewer_running = true;
    shared->set_viewer_status(waiting);
    // This frame sees the session waiting, so the next one meets the change as it would in a
    // running program.
    imgui.run_frame(*app, frame);
    switch (c.then) {
      case Then::Waits:
        break;
      case Then::GetsIn:
        shared->viewer_connected = true;
        break;
      case Then::EndsByItself:
        shared->set_viewer_status("Fehler: Relay-Verbindung verloren");
        // Not running and finished without a call to end_session() is what marks an end by itself,
        // and only then does the reason stay on the home line.
        shared->viewer_running = false;
        app->session_task->finished->store(true);
        break;
      case Then::UserEnds:
        app->end_session();
        // A status that comes in after the user has ended the session must not appear on the home
        // line.
        shared->set_viewer_status("Sitzung beendet");
        break;
    }
    imgui.run_frame(*app, frame);
    clock.advance(std::chrono::seconds(10));  // past the notice time: what stands stays
    imgui.run_frame(*app, frame);
    EXPECT_EQ(app->status_text, c.expected) << int(c.then);
    shared->viewer_connected = false;
    // Leaves this case's task finished before the next case puts a new one in its place.
    app->session_task->finished->store(true);
  }
}

TEST_F(SessionWindow, RefusedIdsStartNothing) {
  // Spaces are ignored, so "111 222 333" equals the fixture's own id and is refused as a call to
  // oneself. The others have 8 and 11 digits. The two refusals show in different places: the own
  // id in the app's status text, a malformed one in the viewer status.
  struct Case {
    const char* typed;
    const char* status;
    const char* viewer_status;
  } cases[] = {
      {"111 222 333", "start.self", ""},
      {"1234 5678", "", "start.bad_id"},
      {"12345678901", "", "start.bad_id"},
  };
  for (const Case& c : cases) {
    app->status_text.clear();
    shared->viewer_status.set("");
    app->connect_id = c.typed;
    app->connect();
    EXPECT_EQ(app->status_text, *c.status ? tr(c.status) : "") << c.typed;
    EXPECT_EQ(shared->viewer_status.get(), *c.viewer_status ? tr(c.viewer_status) : "") << c.typed;
    EXPECT_FALSE(app->session_task) << c.typed;
    EXPECT_FALSE(app->session_started) << c.typed;
  }
}

TEST_F(SessionWindow, ThreeDropsStartThreeTransfersInOrder) {
  TempDir files;
  std::vector<std::string> paths;
  for (const char* name : {"eins.txt", "zwei.txt", "drei.txt"}) {
    auto path = files.path() / name;
    std::ofstream(path) << name;
    paths.push_back(path.string());
  }
  // Guarded, so the callback may append from whichever thread the receiver sends on.
  auto sent = std::make_shared<Guarded<std::vector<WireMessage>>>();
  auto receiver = std::make_shared<FileReceiver>(
      shared, [sent](WireMessage message) { sent->with([&](std::vector<WireMessage>& list) { list.push_back(std::move(message)); }); },
      TransferSide::viewer);
  // Dropped files go to the sender registered here; the last part of the test removes it to show
  // the other outcome.
  shared->file_sender.set(receiver);
  // Each file comes as a drop of its own within the same frame, so the second and third must not
  // replace the first.
  for (const auto& path : paths) {
    InputEvent drop;
    drop.kind = InputEvent::Kind::Drop;
    drop.paths = {path};
    frame.add(drop);
  }
  InputEvent not_files;  // an empty entry and a dropped link are no files
  not_files.kind = InputEvent::Kind::Drop;
  not_files.paths = {"", "https://example.invalid/bild.png"};
  frame.add(not_files);
  app->send_dropped_files(frame);
  // Five paths were dropped but three are counted: the empty entry and the link are left out
  // without spoiling the rest.
  EXPECT_EQ(app->status_text, "3 Datei(en) werden übertragen");
  auto rows = shared->transfers.get();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "eins.txt");
  EXPECT_EQ(rows[1].name, "zwei.txt");
  EXPECT_EQ(rows[2].name, "drei.txt");
  // Stops the transfers while the three files still exist, before the temporary folder is removed.
  receiver->abort_all();
  shared->file_sender.set(nullptr);
  // Clears the drops already handled; otherwise the next call would meet them again beside the
  // late one.
  frame.next_frame();
  InputEvent late;
  late.kind = InputEvent::Kind::Drop;
  late.paths = {paths[0]};
  frame.add(late);
  app->send_dropped_files(frame);
  // The path is a real file, so the missing sender is the only reason nothing is transferred.
  EXPECT_EQ(app->status_text, tr("sess.drop_none"));
}

TEST_F(SessionWindow, AStoredPasswordConnectsAtOnceAndStaysStored) {
  // connect() starts a real session task here, which needs the process runtime to run on.
  install_process_runtime();
  folders.env.set("TN_ALLOW_INSECURE_RELAY", "1");
  shared->session_outbox.set(nullptr);
  app->book.set_password("123456789", std::string("gemerkt"));
  app->book.set_password("987654321", std::string(""));
  // The second round shows that neither connecting nor ending the session removes the stored
  // password.
  for (int round = 0; round < 2; ++round) {
    app->set_partner_id("123456789");
    EXPECT_TRUE(app->session_task) << round;
    EXPECT_EQ(app->connect_password, "gemerkt");
    EXPECT_EQ(app->book.password("123456789"), std::optional<std::string>("gemerkt")) << round;
    app->end_session();
  }
  // A task left over from the rounds above would make the last check fail even if no new session
  // had started.
  app->session_task.reset();
  app->set_partner_id("987654321");  // an empty stored password asks for one
  EXPECT_EQ(app->password_prompt, std::optional<std::string>("987654321"));
  EXPECT_FALSE(app->session_task);
}

// A loopback port that takes connections and never answers: a session stays in its relay handshake.
class SilentListener {
 public:
  // The port stays 0 in the zeroed address, so the system picks a free one and getsockname() reads
  // back which. The kernel completes connections from the listen queue by itself, so a client gets
  // through although accept() is never called.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Closing the listening socket also breaks the connections still waiting in its queue, which
  // ends a client's handshake.
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(SessionWindow, ASessionStillStartingIsNotBookedAsEnded) {
  install_process_runtime();
  // Held by pointer so the test can close the port at a chosen moment, before the end of its
  // scope.
  auto relay = std::make_unique<SilentListener>();
  folders.env.set("TN_ALLOW_INSECURE_RELAY", "1");
  shared->relay_url = "ws://127.0.0.1:" + std::to_string(relay->port());
  shared->session_outbox.set(nullptr);
  // Every runtime thread is held, so the session task cannot begin before the frame runs.
  std::promise<void> go;
  std::shared_future<void> held = go.get_future().share();
  // There must be a blocker for each runtime thread, as a free one could start the session too
  // early. hardware_concurrency() may return 0, hence the minimum of 1.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // Each handler has its own copy of the shared future, so one set_value() frees them all.
  for (unsigned i = 0; i < threads; ++i) boost::asio::post(process_runtime(), [held] { held.wait(); });
  app->connect_id = "123 456 789";
  app->connect_password = "pw";
  app->connect();
  // connect() itself notes the start, while the task is still queued. Should this check end the
  // test, destroying the promise also wakes the held threads.
  ASSERT_TRUE(app->session_started);
  imgui.run_frame(*app, frame);  // neither connected nor running yet: that is no end
  EXPECT_TRUE(app->session_started);
  // The threads are freed before the session is ended, so the queued task can run, notice the stop
  // and finish.
  go.set_value();
  app->end_session();
  EXPECT_FALSE(app->session_started);
  relay.reset();  // the half-open relay link breaks and the stopped session ends
  // Real time and not the fixture's clock, because the session ends on other threads; the limit
  // turns a hang into a failure.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (window_session_running(*app) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(window_session_running(*app)) << "the stopped session does not end";
}

}  // namespace
}  // namespace wl::test
