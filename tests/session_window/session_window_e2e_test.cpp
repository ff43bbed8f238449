// The session window as a person uses it: a control link opens "Wendloop - Sitzung - ..." on the
// viewer's X server, showing a real `wendloop --headless` host's screen; real X input on the window
// reaches the host; the toolbar's disconnect books the seconds. Nothing leaves 127.0.0.0/8.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <regex>
#include <thread>

#include "link/link.h"
#include "partners/book.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

// Xlib last: its macros (Status, None) would clash with the names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace wl::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The host's screen size. The tests derive the picture's 16:9 shape and the expected pointer
// places from it.
constexpr std::uint32_t host_width = 1280, host_height = 720;
// Colours are 0xRRGGBB, which near() splits into channels. Red and blue lie 176 apart in the red
// channel, so a tolerance of 40 cannot confuse the two halves of the host's screen.
constexpr std::uint32_t red = 0xd02020, blue = 0x2040e0, green = 0x20c040;
const std::string host_password = "fenster-sitzung-pw";

// Polls every 50 ms and looks once more after the deadline, so a condition that came true during
// the last sleep still counts. The timeout does not interrupt a running condition, so a slow
// command inside it can make the wait longer.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// Collects standard output through a shell. A command that cannot start or ends with a nonzero
// status gives nullopt, and whatever it had printed is dropped.
std::optional<std::string> command_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Channels are int so that differences between two pixels can go negative.
struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Compares channel by channel, because scaling and video coding shift colours a little. With red
// 0xd02020 (208, 32, 32) a pixel of (180, 50, 60) passes: it is off by 28, 18 and 28.
bool near(Rgb pixel, std::uint32_t rgb, int tolerance = 40) {
  return std::abs(pixel.r - int(rgb >> 16 & 0xff)) <= tolerance && std::abs(pixel.g - int(rgb >> 8 & 0xff)) <= tolerance &&
         std::abs(pixel.b - int(rgb & 0xff)) <= tolerance;
}

// Place and size in pixels of the viewer's screen. All zeros stands for a window that could not be
// queried, so a width above 0 tells a real answer.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Runs two real processes, a host and a viewer window, each on its own X server and joined by a
// local relay. Tests store the host's password, call open_session(), then act through xdotool on
// the viewer's side and read the result back as pixels there or as pointer and key state on the
// host's server.
class SessionWindowE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // Without a first X server the test is skipped; once one has started, a failing second one
    // counts as an error.
    host_x_ = XServer::start({.width = host_width, .height = host_height}, &why);
    if (!host_x_) GTEST_SKIP() << why;
    viewer_x_ = XServer::start({.width = 1400, .height = 900}, &why);
    ASSERT_TRUE(viewer_x_) << why;
    for (const char* folder : {"host_config", "host_home", "viewer_config", "viewer_home", "downloads"})
      fs::create_directories(root_ / folder);
    std::ofstream(root_ / "host_machine_id") << "0123456789abcdef0123456789abcdef\n";
    std::ofstream(root_ / "viewer_machine_id") << "fedcba9876543210fedcba9876543210\n";
    host_painter_ = std::make_unique<XPainter>(host_x_->display());
    viewer_painter_ = std::make_unique<XPainter>(viewer_x_->display());
    ASSERT_TRUE(host_painter_->ok() && viewer_painter_->ok());
    // Left half red (columns 0 to 639), right half blue (640 to 1279). It is painted before the
    // host starts, so the first picture it sends can already be recognised.
    host_painter_->fill({0, 0, host_width / 2, host_height}, red);
    host_painter_->fill({int(host_width / 2), 0, host_width / 2, host_height}, blue);
    start_host();
  }

  // Also runs after a skipped or failed SetUp, when either process may not exist, hence the null
  // checks. Signal 15 is SIGTERM, so both get the chance to end in order.
  void TearDown() override {
    if (window_) {
      window_->kill(15);
      window_->wait_exit(15s);
    }
    if (host_) {
      host_->kill(15);
      host_->wait_exit(15s);
    }
    // Comes after both exits, so the printed output includes what the processes wrote while
    // ending.
    if (HasFailure()) {
      if (host_) std::fprintf(stderr, "---- Host ----\n%s\n", host_->output().c_str());
      if (window_) std::fprintf(stderr, "---- Fenster ----\n%s\n", window_->output().c_str());
    }
  }

  // Both sides share the relay but keep their own folders, chosen by the prefix "host" or
  // "viewer". The test process sets the same viewer values when it touches the address book or
  // hands over a link, so it works on the viewer's data.
  std::map<std::string, std::string> common_env(const std::string& side) {
    return {{"TN_RELAY", relay_.url()},
            {"TN_ALLOW_INSECURE_RELAY", "1"},
            {"TN_STUN", ""},
            {"TN_NOP2P", "1"},
            {"TN_LOKAL_PROBE", "127.0.0.1:9"},
            {"TN_PROBE_ZIELE", "127.0.0.1:" + std::to_string(relay_.port())},
            {"TN_CONFIG", (root_ / (side + "_config")).string()},
            {"HOME", (root_ / (side + "_home")).string()},
            {"USERPROFILE", (root_ / (side + "_home")).string()},
            {"ProgramData", (root_ / (side + "_programdata")).string()},
            {"TN_REGISTRY_DIR", (root_ / (side + "_registry")).string()},
            // Two devices on one machine: each needs its own machine identity, or both get one ID.
            {"TN_MACHINE_ID_FILE", (root_ / (side + "_machine_id")).string()}};
  }

  void start_host() {
    auto env = common_env("host");
    env["DISPLAY"] = host_x_->display();
    env["TN_PASSWORD"] = host_password;
    env["TN_NAME"] = "Fenster-Host";
    host_ = std::make_unique<ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY, "--headless"}, env);
    // The host's ID exists only once it prints this line, for example "ID 123456789 |". Everything
    // that addresses the host needs host_id_, so SetUp ends with this wait.
    auto id_line = host_->wait_for_line(std::regex(R"(^ID (\d{9,10}) \|)"), 30s);
    ASSERT_TRUE(id_line) << host_->output();
    host_id_ = (*id_line)[1];
  }

  // The viewer's address book knows the host's password, so a control link connects at once.
  void remember_host_password() {
    // Must run before open_session(), since the link itself carries only the host's ID and no
    // password.
    ScopedEnv env;
    for (const auto& [name, value] : common_env("viewer")) env.set(name, value);
    Book book = Book::load();
    book.set_password(host_id_, host_password);
    book.save();
  }

  void hand_over_control_link() {
    ScopedEnv env;
    for (const auto& [name, value] : common_env("viewer")) env.set(name, value);
    ASSERT_TRUE(link::hand_over_link("wendloop://control/" + host_id_));
  }

  // Loads the book afresh on each call, so polling sees what the window process has saved
  // meanwhile.
  Book viewer_book() {
    ScopedEnv env;
    for (const auto& [name, value] : common_env("viewer")) env.set(name, value);
    return Book::load();
  }

  // Called once per test by open_session(); the process stays alive when a session closes, so
  // later sessions run in the same one.
  void start_window() {
    auto env = common_env("viewer");
    env["DISPLAY"] = viewer_x_->display();
    env["TN_PASSWORD"] = "fenster-eigen-pw";
    window_ = std::make_unique<ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY}, env);
  }

  // Runs on the viewer's display only. A failed call and an empty answer both come back as "", so
  // callers need a single check.
  std::string xdotool(const std::string& arguments) {
    return command_output("DISPLAY=" + viewer_x_->display() + " xdotool " + arguments + " 2>/dev/null").value_or("");
  }

  std::string session_title() const { return "Wendloop - Sitzung - " + format_id(host_id_); }

  // The search prints one window number per line, and stoul reads the first and stops at the line
  // break.
  std::optional<unsigned long> session_window() {
    std::string found = xdotool("search --name '" + session_title() + "'");
    if (found.empty()) return std::nullopt;
    return std::stoul(found);
  }

  // Parses lines such as "X=12" and "WIDTH=1000". A name that is not found yields 0, so a window
  // that has just closed gives an all-zero result and no exception.
  Geometry geometry(unsigned long window) {
    std::string text = xdotool("getwindowgeometry --shell " + std::to_string(window));
    Geometry g;
    std::smatch match;
    auto number = [&](const char* name) {
      std::regex pattern(std::string(name) + "=(-?\\d+)");
      return std::regex_search(text, match, pattern) ? std::stoi(match[1]) : 0;
    };
    g.x = number("X");
    g.y = number("Y");
    g.width = number("WIDTH");
    g.height = number("HEIGHT");
    return g;
  }

  // The painter delivers blue, green, red, alpha, so the order is turned round here. A failed read
  // gives black.
  Rgb viewer_pixel(int x, int y) {
    auto bgra = viewer_painter_->read_bgra({x, y, 1, 1});
    if (bgra.size() < 4) return {};
    return {bgra[2], bgra[1], bgra[0]};
  }

  // The rows of the window where the host's red half shows, scanning one column.
  std::optional<std::pair<int, int>> picture_rows(const Geometry& g, int column) {
    // Returns the first and last reddish row, counted from the window's top; rows between them are
    // not checked. Rows 50 and 589 mean a picture 540 pixels high. The column must lie in the
    // picture's red part, or nothing is found.
    std::optional<int> top, bottom;
    auto bgra = viewer_painter_->read_bgra({g.x + column, g.y, 1, unsigned(g.height)});
    for (int row = 0; row < g.height && std::size_t(row) * 4 + 2 < bgra.size(); ++row) {
      Rgb pixel{bgra[row * 4 + 2], bgra[row * 4 + 1], bgra[row * 4]};
      if (near(pixel, red)) {
        if (!top) top = row;
        bottom = row;
      }
    }
    if (!top) return std::nullopt;
    return std::pair(*top, *bottom);
  }

  std::pair<int, int> host_pointer() {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(host_painter_->display(), DefaultRootWindow(host_painter_->display()), &root, &child, &x, &y, &wx,
                  &wy, &mask);
    return {x, y};
  }

  // The mask also carries modifier keys such as Shift, so callers test single bits instead of
  // comparing the whole value.
  unsigned host_buttons() {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(host_painter_->display(), DefaultRootWindow(host_painter_->display()), &root, &child, &x, &y, &wx,
                  &wy, &mask);
    return mask;
  }

  // The server reports 256 keys as one bit each: keycode 57 is bit 1 of byte 7. A keysym without a
  // keycode counts as not pressed.
  bool host_key_down(KeySym keysym) {
    Display* display = host_painter_->display();
    char keys[32] = {};
    XQueryKeymap(display, keys);
    KeyCode code = XKeysymToKeycode(display, keysym);
    return code && (keys[code / 8] >> (code % 8) & 1);
  }

  // Writes a binary PPM as a picture for failure messages; it returns a bool so that it can stand
  // in the message stream. The header's size matches the viewer's screen.
  bool save_viewer_screen(const std::string& file) {
    auto bgra = viewer_painter_->read_bgra({0, 0, 1400, 900});
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "P6 1400 900 255\n");
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
      unsigned char rgb[3] = {bgra[i + 2], bgra[i + 1], bgra[i]};
      std::fwrite(rgb, 1, 3, out);
    }
    std::fclose(out);
    return true;
  }

  // Opens the session and waits for its window and the host's picture in it.
  void open_session() {
    // The link goes out before the first start, so the window finds it waiting; on later calls the
    // running window picks it up.
    hand_over_control_link();
    if (!window_) start_window();
    ASSERT_TRUE(eventually([&] { return session_window().has_value(); }, 60s))
        << "kein Sitzungsfenster; Fenster: " << xdotool("search --name . getwindowname %@")
        << " inbox: " << fs::exists(root_ / "viewer_config" / "inbox.txt")
        << " Verbindungen: " << (viewer_book().entries.empty() ? 0 : viewer_book().entries[0].count)
        << " Bild: " << save_viewer_screen("/tmp/sw/viewer.ppm") << " Passwort: " << viewer_book().password(host_id_).value_or("-");
    window_id_ = *session_window();
    // The geometry is read anew on each try, since the window may still be changing its size. Only
    // a visible red half proves that pictures arrive.
    ASSERT_TRUE(eventually([&] {
      Geometry g = geometry(window_id_);
      return g.width > 0 && picture_rows(g, g.width / 4).has_value();
    }, 60s)) << "das Bild des Hosts erscheint nicht";
  }

  void click_disconnect() {
    Geometry g = geometry(window_id_);
    // The toolbar's first button, "Trennen", at the window's top left.
    xdotool("mousemove " + std::to_string(g.x + 24) + " " + std::to_string(g.y + 16) + " click 1");
  }

  // Members are destroyed in reverse order: first the processes, then the painters, the X servers
  // they are connected to, the relay, and last the folder they all use.
  TempDir root_;
  TestRelay relay_;
  std::unique_ptr<XServer> host_x_, viewer_x_;
  std::unique_ptr<XPainter> host_painter_, viewer_painter_;
  std::unique_ptr<ChildProcess> host_, window_;
  std::string host_id_;
  // Set anew by each open_session(); geometry and clicks rely on it.
  unsigned long window_id_ = 0;
};

TEST_F(SessionWindowE2e, TheHostsScreenShowsAndPointerButtonsAndKeysReachIt) {
  remember_host_password();
  open_session();
  Geometry g = geometry(window_id_);
  auto rows = picture_rows(g, g.width / 4);
  ASSERT_TRUE(rows);
  const int middle_row = (rows->first + rows->second) / 2;
  EXPECT_TRUE(near(viewer_pixel(g.x + g.width / 4, g.y + middle_row), red));
  EXPECT_TRUE(near(viewer_pixel(g.x + 3 * g.width / 4, g.y + middle_row), blue));

  // The picture keeps the host's aspect ratio, centred across the window.
  const double picture_height = rows->second - rows->first + 1;
  // The width follows from the measured height: 540 rows give 960 columns. In a window 1000 wide
  // the left margin is 20, so three quarters across is x = 740, which is column 960 on the host.
  const double picture_width = picture_height * host_width / host_height;
  const double left = (g.width - picture_width) / 2;
  const int target_x = int(left + picture_width * 0.75), target_y = rows->first + int(picture_height * 0.25);
  xdotool("mousemove " + std::to_string(g.x + target_x) + " " + std::to_string(g.y + target_y));
  EXPECT_TRUE(eventually([&] {
    auto [x, y] = host_pointer();
    // The few pixels of slack absorb rounding: at a scale of 0.75 one window pixel already covers
    // 1.33 host pixels.
    return std::abs(x - int(host_width * 3 / 4)) <= 8 && std::abs(y - int(host_height / 4)) <= 8;
  }, 20s)) << host_pointer().first << "," << host_pointer().second;

  xdotool("windowfocus --sync " + std::to_string(window_id_));
  xdotool("mousedown 1");
  EXPECT_TRUE(eventually([&] { return (host_buttons() & Button1Mask) != 0; }, 20s));
  xdotool("mouseup 1");
  EXPECT_TRUE(eventually([&] { return (host_buttons() & Button1Mask) == 0; }, 20s));

  // The click captured the keyboard; keys still reach the host (as raw keys or through the window).
  xdotool("keydown b");
  // Press and release are awaited separately, as a short tap could fall between two polls.
  EXPECT_TRUE(eventually([&] { return host_key_down(XK_b); }, 20s));
  xdotool("keyup b");
  EXPECT_TRUE(eventually([&] { return !host_key_down(XK_b); }, 20s));
}

TEST_F(SessionWindowE2e, F11FillsTheScreenAndTheUnpinnedBarHidesAfterTwoAndAHalfSeconds) {
  remember_host_password();
  open_session();
  const Geometry windowed = geometry(window_id_);
  // The pointer rests on the picture, away from the top edge that calls the bar back.
  xdotool("mousemove " + std::to_string(windowed.x + windowed.width / 2) + " " +
          std::to_string(windowed.y + windowed.height / 2));
  xdotool("windowfocus --sync " + std::to_string(window_id_));
  xdotool("key F11");
  ASSERT_TRUE(eventually([&] {
    Geometry g = geometry(window_id_);
    return g.x == 0 && g.y == 0 && g.width == 1400 && g.height == 900;
  }, 20s)) << "Vollbild: " << geometry(window_id_).width << "x" << geometry(window_id_).height;

  // The bar floats at the top centre over the empty band above the picture; the band's corner shows
  // what is there without it.
  auto bar_showing = [&] {
    // The picture is about 787 rows high at full width, which leaves some 56 empty rows above it,
    // so row 18 is clear of it.
    const Rgb corner = viewer_pixel(4, 18);
    for (int x = 600; x <= 800; x += 10) {
      const Rgb p = viewer_pixel(x, 18);
      if (std::abs(p.r - corner.r) + std::abs(p.g - corner.g) + std::abs(p.b - corner.b) > 30) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(bar_showing, 20s)) << "keine schwebende Leiste; Bild: " << save_viewer_screen("/tmp/sw/f11.ppm");
  // Pinned, the default, it stays; the pin is the one icon drawn in the accent colour.
  auto accent_pin = [&]() -> std::optional<std::pair<int, int>> {
    // Reads rows 4 to 33, above the picture, so the host's blue half cannot be mistaken for the
    // pin. The first hit from the top left is returned, with 4 added back to give a screen row.
    auto band = viewer_painter_->read_bgra({0, 4, 1400, 30});
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 1400; ++x) {
        const std::size_t i = (std::size_t(y) * 1400 + x) * 4;
        if (i + 2 < band.size() && band[i] > 180 && band[i + 2] < 120) return std::pair(x, y + 4);
      }
    return std::nullopt;
  };
  std::optional<std::pair<int, int>> pin;
  ASSERT_TRUE(eventually([&] { return (pin = accent_pin()).has_value(); }, 20s)) << "keine Nadel in der Leiste";
  // The pointer leaves the pin only once the window has taken the click (the pin's own pixel turns from
  // the accent to the muted colour): a slow frame (the sanitizer build on llvmpipe) would otherwise see
  // the button released away from the pin, which is no click.
  xdotool("mousemove --sync " + std::to_string(pin->first) + " " + std::to_string(pin->second));
  xdotool("click 1");
  const auto pin_is_accent = [&] {
    auto pixel = viewer_painter_->read_bgra({pin->first, pin->second, 1, 1});
    return pixel.size() >= 4 && pixel[0] > 180 && pixel[2] < 120;
  };
  ASSERT_TRUE(eventually([&] { return !pin_is_accent(); }, 20s)) << "die Nadel bleibt gesetzt";
  // Taken before the pointer moves off, so the measured span covers the whole time the bar may
  // take to hide. Only the lower bound is exact; polling adds to it.
  const auto unpinned = std::chrono::steady_clock::now();
  xdotool("mousemove 700 450");
  EXPECT_TRUE(eventually([&] { return !bar_showing(); }, 30s)) << "die Leiste bleibt; Bild: " << save_viewer_screen("/tmp/sw/f11-bleibt.ppm") << " Nadel " << pin->first << "," << pin->second;
  EXPECT_GE(std::chrono::steady_clock::now() - unpinned, 2500ms);
  EXPECT_TRUE(near(viewer_pixel(350, 450), red));  // the picture fills the width

  // At the top edge it comes back; F11 again gives the window back its size.
  xdotool("mousemove 700 1");
  EXPECT_TRUE(eventually(bar_showing, 20s)) << "die Leiste kommt nicht zurueck";
  xdotool("mousemove 700 450 key F11");
  EXPECT_TRUE(eventually([&] {
    Geometry g = geometry(window_id_);
    return g.width == windowed.width && g.height == windowed.height;
  }, 20s)) << geometry(window_id_).width << "x" << geometry(window_id_).height;
}

TEST_F(SessionWindowE2e, ASilentRelayShowsTheStallBanner) {
  // At a quarter of the window's width open_session() looks near host column 320, so a strip of
  // 400 stays wide enough to be found.
  host_painter_->fill({0, 0, 400, host_height}, red);  // the column the picture is found by
  host_painter_->fill({400, 0, host_width - 400, host_height}, green);
  remember_host_password();
  open_session();
  Geometry g = geometry(window_id_);
  const int banner_x = g.x + g.width / 2, banner_y = g.y + g.height / 2 + 40;
  // Green must show here first; otherwise a picture that had not arrived yet would pass for the
  // banner.
  ASSERT_TRUE(eventually([&] { return near(viewer_pixel(banner_x, banner_y), green); }, 30s));
  relay_.go_silent();
  // The wider tolerance demands a clear change, so slight coding noise does not count as a banner.
  EXPECT_TRUE(eventually([&] { return !near(viewer_pixel(banner_x, banner_y), green, 60); }, 30s))
      << "kein Hinweis auf das ausbleibende Bild";
}

TEST_F(SessionWindowE2e, DisconnectBooksTheSecondsAndCyclesLeaveNothingBehind) {
  remember_host_password();
  open_session();
  std::this_thread::sleep_for(2100ms);  // the session's length is what is booked
  click_disconnect();
  ASSERT_TRUE(eventually([&] { return !session_window().has_value(); }, 30s)) << "das Fenster bleibt offen";
  // The booking may reach the file only after the window has closed, so the book is polled too.
  ASSERT_TRUE(eventually([&] {
    const Book book = viewer_book();  // the entry points into it
    const Partner* entry = find_partner(book.entries, host_id_);
    return entry && entry->seconds >= 2;
  }, 10s)) << (find_partner(viewer_book().entries, host_id_) ? find_partner(viewer_book().entries, host_id_)->seconds : 999)
           << " Verbindungen " << (find_partner(viewer_book().entries, host_id_) ? find_partner(viewer_book().entries, host_id_)->count : 999);

  // Linux lists one entry per thread in task and one per open descriptor in fd, so counting
  // entries reveals what a session leaves behind.
  const std::string task_folder = "/proc/" + std::to_string(window_->pid()) + "/task";
  const std::string fd_folder = "/proc/" + std::to_string(window_->pid()) + "/fd";
  std::size_t threads_before = 0, fds_before = 0;
  for (int cycle = 0; cycle < 20; ++cycle) {
    open_session();
    click_disconnect();
    ASSERT_TRUE(eventually([&] { return !session_window().has_value(); }, 30s)) << "Runde " << cycle;
    // The session's threads end a moment after its window closed.
    if (cycle == 1) {
      // The baseline is taken in the second round, when one-time setup has already happened; the
      // 18 rounds after it must not raise either count.
      std::this_thread::sleep_for(1s);
      threads_before = entries_of(task_folder);
      fds_before = entries_of(fd_folder);
    }
  }
  EXPECT_TRUE(eventually([&] { return entries_of(task_folder) <= threads_before; }, 20s))
      << entries_of(task_folder) << " > " << threads_before;
  EXPECT_TRUE(eventually([&] { return entries_of(fd_folder) <= fds_before; }, 20s))
      << entries_of(fd_folder) << " > " << fds_before;
}

}  // namespace
}  // namespace wl::test
