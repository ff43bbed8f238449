// From one home window to another as a person goes: A's ID and password taken from A's window with
// its copy buttons, typed into B's home window, "Verbinden" clicked; B's session window shows A's
// screen, B's keys reach A's X server, a file dropped on B's session window lands in A's download
// folder and shows done in both home windows' strips, game mode goes on and off from the toolbar, the
// clipboard goes both ways, "Trennen" gives both windows back their start. And the
// access request: no password, A allows with a click in its window.
#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include "partners/book.h"
#include "roads/road_fixture.h"
#include "support/xserver/xdnd_source.h"
#include "theme/theme.h"

// Xlib last: its macros (Status, None) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace wl::test {
namespace {

using namespace std::chrono_literals;

bool key_down(const Side& side, KeySym keysym) {
  Display* display = side.painter->display();
  char keys[32] = {};
  XQueryKeymap(display, keys);
  const KeyCode code = XKeysymToKeycode(display, keysym);
  return code && (keys[code / 8] >> (code % 8) & 1);
}

std::string content_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr int kModeSpan = 400;  // the toolbar's left part: "Trennen" and the two mode buttons

// A pixel of A's red strip inside B's session window, in screen coordinates: a click there lands on
// A's bare screen, not on A's home window.
std::optional<std::pair<int, int>> red_point(const Side& viewer, const Geometry& g) {
  const auto bgra = viewer.painter->read_bgra({g.x, g.y + g.height / 2, unsigned(g.width), 1});
  for (int x = g.width - 1; x >= 0; --x)
    if (near_bgra(&bgra[std::size_t(x) * 4], kPatternRed, 30)) return std::pair(g.x + x - 10, g.y + g.height / 2);
  return std::nullopt;
}

constexpr int kToolbarRow = 16;  // the session window's toolbar buttons, from its top

// Where the selected mode button's fill lies on the toolbar row, in screen coordinates.
std::optional<std::pair<int, int>> selected_mode(const Side& viewer, const Geometry& g) {
  const auto bgra = viewer.painter->read_bgra({g.x, g.y + kToolbarRow, unsigned(std::min(g.width, kModeSpan)), 1});
  if (bgra.size() < 4) return std::nullopt;
  // The accent at 40 % over the window's own ground, which the row starts with.
  const Rgba fill = composite_over(at_percent(current_theme().accent, 40), Rgba{bgra[2], bgra[1], bgra[0], 255});
  const std::uint32_t rgb = std::uint32_t(fill.r) << 16 | std::uint32_t(fill.g) << 8 | fill.b;
  std::optional<std::pair<int, int>> run;
  for (int x = 0; x < int(bgra.size() / 4); ++x)
    if (near_bgra(&bgra[std::size_t(x) * 4], rgb, 6)) run = std::pair(run ? run->first : g.x + x, g.x + x);
  return run;
}

// Whether a client holds the real keyboard: a grab of the test's own is refused then.
bool keyboard_held(const Side& side) {
  Display* display = side.painter->display();
  int count = 0, keyboard = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  // A grabbed keyboard floats, off the master it belongs to otherwise.
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& device = devices[i];
    const bool has_keys = std::any_of(device.classes, device.classes + device.num_classes,
                                      [](const XIAnyClassInfo* c) { return c->type == XIKeyClass; });
    if ((device.use == XISlaveKeyboard || device.use == XIFloatingSlave) && has_keys &&
        std::string_view(device.name).find("XTEST") == std::string_view::npos)
      keyboard = device.deviceid;
  }
  if (!keyboard) {
    std::string names;
    for (int i = 0; i < count; ++i) names += std::string(devices[i].name) + "/" + std::to_string(devices[i].use) + " ";
    ADD_FAILURE() << "the X server has no keyboard besides XTest's: " << names;
    return false;
  }
  XIFreeDeviceInfo(devices);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XIEventMask mask{keyboard, int(sizeof bits), bits};
  const int status = XIGrabDevice(display, keyboard, DefaultRootWindow(display), CurrentTime, None, XIGrabModeAsync,
                                  XIGrabModeAsync, False, &mask);
  if (status == GrabSuccess) XIUngrabDevice(display, keyboard, CurrentTime);
  XSync(display, False);
  return status == AlreadyGrabbed;
}

bool inside(std::pair<int, int> point, const Geometry& g) {
  return point.first > g.x && point.first < g.x + g.width && point.second > g.y && point.second < g.y + g.height;
}

class WindowRoad : public RoadTest {
 protected:
  // "Spiel" on B's toolbar and back to "Fernwartung"; B's pointer starts on A's red strip in the picture.
  void game_mode_on_and_off(unsigned long session);
};

void WindowRoad::game_mode_on_and_off(unsigned long session) {
  const Geometry g = b_.geometry(session);
  const std::optional<std::pair<int, int>> admin = selected_mode(b_, g);
  ASSERT_TRUE(admin) << "B's toolbar shows no mode chosen";
  // "Spiel" is the button right of the chosen "Fernwartung".
  b_.click_at(admin->second + 20, g.y + kToolbarRow);
  // The pointer is held in the picture; what it moves there reaches A as motion of A's pointer.
  std::pair<int, int> held;
  ASSERT_TRUE(eventually([&] {
    held = b_.pointer();
    std::this_thread::sleep_for(200ms);
    return inside(held, g) && held.second > g.y + 2 * kToolbarRow && b_.pointer() == held;
  }, 20s)) << "B's pointer is not held in the picture";
  EXPECT_TRUE(keyboard_held(b_)) << "B's keyboard is not held in game mode";
  std::pair<int, int> a_before;
  ASSERT_TRUE(eventually([&] {
    a_before = a_.pointer();
    std::this_thread::sleep_for(200ms);
    return a_.pointer() == a_before;
  }));
  b_.xdotool("mousemove_relative -- -60 -40");
  EXPECT_TRUE(eventually([&] {
    const auto now = a_.pointer();
    return now.first < a_before.first && now.second < a_before.second;
  }, 20s)) << "A's pointer does not follow B's motion";
  EXPECT_TRUE(eventually([&] { return b_.pointer() == held; }, 20s)) << "B's pointer is not taken back";
  // "Spiel" shows hovered, which hides its chosen fill, until the window sees the pointer move: the warp
  // off the button is not always seen, the motion above is.
  EXPECT_TRUE(eventually([&] {
    const auto now = selected_mode(b_, g);
    return now && now->first > admin->second;
  }, 20s)) << "B's toolbar does not show game mode";
  b_.save_screen("game");

  // Off: another window takes the focus, which gives keyboard and pointer back, then "Fernwartung".
  const std::optional<unsigned long> b_home = b_.window_named("Wendloop");
  ASSERT_TRUE(b_home);
  b_.xdotool("windowfocus --sync " + std::to_string(*b_home));
  EXPECT_TRUE(eventually([&] { return !keyboard_held(b_); }, 20s)) << "B's keyboard stays held without the focus";
  b_.xdotool("windowfocus --sync " + std::to_string(session));
  b_.click_at((admin->first + admin->second) / 2, g.y + kToolbarRow);
  b_.save_screen("game-off");
  // As at the start: the pointer goes where it is moved (off the button, which showed it hovered), keys
  // typed into the picture reach A.
  const auto red = red_point(b_, g);
  ASSERT_TRUE(red);
  b_.xdotool("mousemove --sync " + std::to_string(red->first) + " " + std::to_string(red->second));
  EXPECT_TRUE(eventually([&] {
    const auto now = selected_mode(b_, g);
    return now && std::abs(now->first - admin->first) <= 2 && std::abs(now->second - admin->second) <= 2;
  }, 20s)) << "B's toolbar stays in game mode";
  std::this_thread::sleep_for(200ms);  // a held pointer would be back at the picture's middle by now
  EXPECT_EQ(b_.pointer(), *red) << "B's pointer is still held";
  b_.click_at(red->first, red->second);
  b_.xdotool("keydown c");
  EXPECT_TRUE(eventually([&] { return key_down(a_, XK_c); }, 20s)) << "keys no longer reach A after game mode";
  b_.xdotool("keyup c");
  EXPECT_TRUE(eventually([&] { return !key_down(a_, XK_c); }, 20s)) << "the key stays down on A";
}

TEST_F(WindowRoad, IdAndPasswordFromAsWindowConnectBAndTheSessionCarriesKeysFilesAndClipboard) {
  layout_a_ = learn_layout(a_);
  a_.save_screen("start");
  b_.save_screen("start");
  // What A's window shows, taken with its own copy buttons.
  a_.click(layout_a_->at("copy-id"));
  ASSERT_TRUE(eventually([&] { return a_.clipboard() == format_id(a_.id); }, 20s)) << a_.clipboard();
  const std::string shown_id = a_.clipboard();
  a_.click(layout_a_->at("copy-password"));
  ASSERT_TRUE(eventually([&] { return a_.clipboard() == a_.password; }, 20s)) << a_.clipboard();
  const std::string shown_password = a_.clipboard();
  a_.xdotool("mousemove 1300 500");  // off A's window: no tooltip in what is compared below
  const WidgetRect session_line = layout_a_->at("session-line");
  std::vector<std::uint8_t> a_idle;
  ASSERT_TRUE(eventually([&] {
    auto before = a_.pixels(session_line);
    std::this_thread::sleep_for(300ms);
    a_idle = a_.pixels(session_line);
    return a_idle == before;
  }));
  EXPECT_FALSE(shows_colour(a_idle, current_theme().muted)) << "A shows a session line before any session";

  connect_from_home(shown_id, shown_password);
  const Rgba accent = current_theme().accent;
  std::optional<unsigned long> session = wait_for_session_window();
  b_.save_screen("session");
  a_.save_screen("session");
  ASSERT_TRUE(session) << "B shows no session window with A's screen";
  EXPECT_TRUE(eventually([&] { return a_.pixels(session_line) != a_idle; })) << "A's window shows no session";

  // Keys: a click on A's bare screen in the picture captures the keyboard, keys go through.
  const Geometry g = b_.geometry(*session);
  const auto red = red_point(b_, g);
  ASSERT_TRUE(red);
  b_.click_at(red->first, red->second);
  b_.xdotool("keydown b");
  EXPECT_TRUE(eventually([&] { return key_down(a_, XK_b); }, 20s)) << "the key never reached A";
  b_.xdotool("keyup b");
  EXPECT_TRUE(eventually([&] { return !key_down(a_, XK_b); }, 20s)) << "the key stays down on A";

  // A file dropped on B's session window, byte for byte in A's download folder and done in both home
  // windows' transfer strips. B's strip lies under its session window: B brings its home window up.
  const WidgetRect a_rows = learn_transfer_rows(a_), b_rows = learn_transfer_rows(b_);
  const std::optional<unsigned long> b_home = b_.window_named("Wendloop");
  ASSERT_TRUE(b_home);
  EXPECT_FALSE(shows_colour(a_.pixels(a_rows), kTransferFinished)) << "A's strip shows a file before any";
  const std::vector<std::uint8_t> covered = b_.pixels(b_rows);
  b_.raise(*b_home);
  ASSERT_TRUE(eventually([&] { return b_.pixels(b_rows) != covered; })) << "B's home window stays under its session";
  EXPECT_FALSE(shows_colour(b_.pixels(b_rows), kTransferFinished)) << "B's strip shows a file before any";
  b_.raise(*session);
  ASSERT_TRUE(eventually([&] { return pattern_shown(*session); }));
  std::string payload(300 * 1024, '\0');
  std::mt19937 random(39);
  for (char& c : payload) c = char(random());
  const auto outgoing = root_ / "Bild der Strasse.bin";
  std::ofstream(outgoing, std::ios::binary) << payload;
  std::string why;
  ASSERT_TRUE(drop_uris(b_.x->display(), *session, g.x + g.width / 2, g.y + g.height / 2,
                        {file_uri(outgoing.string())}, &why))
      << why;
  EXPECT_TRUE(eventually([&] { return content_of(a_.downloads() / "Bild der Strasse.bin") == payload; }))
      << "the file did not arrive whole at A";
  EXPECT_TRUE(eventually([&] { return shows_colour(a_.pixels(a_rows), kTransferFinished); }))
      << "A's strip does not show the file done";
  b_.raise(*b_home);
  EXPECT_TRUE(eventually([&] { return shows_colour(b_.pixels(b_rows), kTransferFinished); }))
      << "B's strip does not show the file done";
  a_.save_screen("strip");
  b_.save_screen("strip");
  b_.raise(*session);
  ASSERT_TRUE(eventually([&] { return pattern_shown(*session); }));

  game_mode_on_and_off(*session);

  // The clipboard both ways.
  b_.set_clipboard("von B nach A \xC3\xA4");
  EXPECT_TRUE(eventually([&] { return a_.clipboard() == "von B nach A \xC3\xA4"; }, 30s)) << a_.clipboard();
  a_.set_clipboard("von A nach B \xC3\xB6");
  EXPECT_TRUE(eventually([&] { return b_.clipboard() == "von A nach B \xC3\xB6"; }, 30s)) << b_.clipboard();

  // "Trennen": B's session window closes, uncovering B's home window ready to connect again; A's line
  // is as before.
  click_disconnect(*session);
  EXPECT_TRUE(eventually([&] { return !b_.window_named(session_title()).has_value(); })) << "B's session window stays";
  EXPECT_TRUE(eventually([&] { return shows_colour(b_.pixels(layout_b_->at("Verbinden")), accent); }))
      << "B's connect button stays disabled";
  EXPECT_TRUE(eventually([&] { return a_.pixels(session_line) == a_idle; })) << "A's window keeps a session line";
}

TEST_F(WindowRoad, WithoutPasswordAsWindowShowsTheRequestAndAClickAllowsIt) {
  layout_a_ = learn_layout(a_);
  const WidgetRect allow = layout_a_->at("Zulassen");
  const Rgba accent = current_theme().accent;
  ASSERT_FALSE(shows_colour(a_.pixels(allow), accent)) << "A's window has the accent where the request shows";
  layout_b_ = learn_layout(b_);
  ASSERT_TRUE(blank(b_.pixels(status_line_area(*layout_b_, b_)))) << "B shows a status line before it asks";
  connect_from_home(format_id(a_.id), std::nullopt);
  ASSERT_TRUE(eventually([&] { return shows_colour(a_.pixels(allow), accent); })) << "A shows no request";
  // The code is drawn in the accent colour on the dialog's row above the buttons.
  const WidgetRect code_row{allow.x0, allow.y0 - 70, allow.x0 + 340, allow.y0 - 5};
  EXPECT_TRUE(shows_colour(a_.pixels(code_row), accent)) << "A's request shows no code";
  a_.save_screen("request");
  b_.save_screen("request");
  // B's home window shows the code it waits with, for its user to read out to A's: well before A's
  // request runs out after 60 s, which would end B's attempt and show why instead.
  EXPECT_TRUE(eventually([&] { return !blank(b_.pixels(status_line_area(*layout_b_, b_))); }, 20s))
      << "B shows no code while it waits";
  EXPECT_FALSE(b_.window_named(session_title()).has_value()) << "B is in before A allowed";
  a_.click(allow);
  EXPECT_TRUE(wait_for_session_window()) << "B shows no session after A allowed";
  EXPECT_TRUE(eventually([&] { return !shows_colour(a_.pixels(allow), accent); })) << "the request stays on A";
}

}  // namespace
}  // namespace wl::test
