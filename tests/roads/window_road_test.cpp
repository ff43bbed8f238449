// From one home window to another as a person goes: A's ID and password taken from A's window with
// its copy buttons, typed into B's home window, "Verbinden" clicked; B's session window shows A's
// screen, B's keys reach A's X server, a file dropped on B's session window lands in A's download
// folder, the clipboard goes both ways, "Trennen" gives both windows back their start. And the
// access request: no password, A allows with a click in its window.
#include <fstream>
#include <random>
#include <thread>

#include "partners/book.h"
#include "roads/road_fixture.h"
#include "support/xserver/xdnd_source.h"
#include "theme/theme.h"

// Xlib last: its macros (Status, None) would clash with the names above.
#include <X11/Xlib.h>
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

// A pixel of A's red strip inside B's session window, in screen coordinates: a click there lands on
// A's bare screen, not on A's home window.
std::optional<std::pair<int, int>> red_point(const Side& viewer, const Geometry& g) {
  const auto bgra = viewer.painter->read_bgra({g.x, g.y + g.height / 2, unsigned(g.width), 1});
  for (int x = g.width - 1; x >= 0; --x)
    if (near_bgra(&bgra[std::size_t(x) * 4], kPatternRed, 30)) return std::pair(g.x + x - 10, g.y + g.height / 2);
  return std::nullopt;
}

using WindowRoad = RoadTest;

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

  // A file dropped on B's session window, byte for byte in A's download folder.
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
