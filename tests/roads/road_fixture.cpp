/*
 * Drives two real programs on two private X displays and judges them from outside, by shell tools,
 * screen pixels and /proc. start_road brings up the relay, both X servers and the painted pattern
 * before it starts the programs, and start_side then fills in each side's home geometry and ID.
 * Clicks and the twins depend on those two values, so nothing here that aims at a widget works
 * before start_side has finished. A twin window in this process yields widget rectangles in home
 * window coordinates, which click and pixels shift by the home window's place on the screen.
 * Results that take time are polled through eventually.
 */
#include "roads/road_fixture.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "gui/x_commands.h"
#include "partners/book.h"
#include "shared/runtime.h"
#include "support/process/process_memory.h"
#include "support/window_harness.h"

// Xlib last: its macros (Status, None) would clash with the names above.
#include <X11/Xlib.h>

namespace wl::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr char kSharingLine[] = "Verbunden - Bildschirm wird geteilt";
const std::vector<std::string> kHomeWidgets = {"copy-id",   "copy-password", "partner-id", "partner-password",
                                               "Verbinden", "Anfragen",      "session-line", "status-dot"};

// Makes one shell word of the text. A single quote cannot be escaped inside single quotes, so the
// word is closed, an escaped quote added and the word reopened: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last try after the deadline, so the condition runs at least once even with a timeout of
  // zero.
  return condition();
}

// Compares channel by channel and ignores alpha; the bytes lie blue, green, red while rgb holds
// red on top. With 0xd02020 and a tolerance of 40, red may lie from 168 to 248 and green and blue
// from 0 to 72.
bool near_bgra(const std::uint8_t* bgra, std::uint32_t rgb, int tolerance) {
  return std::abs(bgra[2] - int(rgb >> 16 & 0xff)) <= tolerance && std::abs(bgra[1] - int(rgb >> 8 & 0xff)) <= tolerance &&
         std::abs(bgra[0] - int(rgb & 0xff)) <= tolerance;
}

bool shows_colour(const std::vector<std::uint8_t>& bgra, Rgba colour) {
  const std::uint32_t rgb = std::uint32_t(colour.r) << 16 | std::uint32_t(colour.g) << 8 | colour.b;
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4)
    if (near_bgra(&bgra[i], rgb, 24)) return true;
  return false;
}

bool blank(const std::vector<std::uint8_t>& bgra) {
  // Less than one pixel is no evidence of an empty area, so it does not count as blank.
  if (bgra.size() < 4) return false;
  const std::uint32_t first = std::uint32_t(bgra[2]) << 16 | std::uint32_t(bgra[1]) << 8 | bgra[0];
  for (std::size_t i = 4; i + 3 < bgra.size(); i += 4)
    if (!near_bgra(&bgra[i], first, 8)) return false;
  return true;
}

WidgetRect status_line_area(const HomeLayout& layout, const Side& side) {
  const WidgetRect line = layout.at("session-line");
  // Runs from 30 pixels under the session line to 4 above the window's foot, and ends 30 left of
  // the "Verbinden" button. Both widgets must be in the layout.
  return {line.x0 - 4, line.y1 + 30, layout.at("Verbinden").x0 - 30, float(side.home.height - 4)};
}

// The arguments pass through a shell, so callers quote free text themselves. Error output is
// dropped and a failed command shows up as an empty result.
std::string Side::xdotool(const std::string& arguments) const {
  return first_output_line("DISPLAY=" + x->display() + " xdotool " + arguments + " 2>/dev/null");
}

std::string Side::clipboard() const {
  // The selection's owner has to answer the request; the timeout keeps a silent owner from hanging
  // the test.
  return command_output("DISPLAY=" + x->display() + " timeout 5 xclip -o -selection clipboard 2>/dev/null");
}

void Side::set_clipboard(const std::string& text) const {
  // xclip keeps serving the selection in the background until another client takes it or the
  // server ends.
  (void)command_output("printf %s " + quoted(text) + " | DISPLAY=" + x->display() +
                       " xclip -i -selection clipboard >/dev/null 2>&1");
}

void Side::click_at(int at_x, int at_y) const {
  // --sync waits until the pointer has arrived, otherwise the click could land at the old place.
  xdotool("mousemove --sync " + std::to_string(at_x) + " " + std::to_string(at_y));
  xdotool("click 1");
}

void Side::click(const WidgetRect& r) const {
  click_at(home.x + int((r.x0 + r.x1) / 2), home.y + int((r.y0 + r.y1) / 2));
}

void Side::type(const std::string& text) const { xdotool("type --delay 40 " + quoted(text)); }

std::vector<std::uint8_t> Side::pixels(const WidgetRect& r) const {
  // A rectangle without extent still reads one pixel per direction, as X has no images of zero
  // width or height.
  return painter->read_bgra({home.x + int(r.x0), home.y + int(r.y0), unsigned(std::max(1.0f, r.x1 - r.x0)),
                             unsigned(std::max(1.0f, r.y1 - r.y0))});
}

std::optional<unsigned long> Side::window_named(const std::string& title) const {
  // The name is a regular expression, anchored because session titles begin with the home window's
  // title too. With several matches the first one counts.
  const std::string found = xdotool("search --name " + quoted("^" + title + "$"));
  if (found.empty()) return std::nullopt;
  return std::stoul(found);
}

Geometry Side::geometry(unsigned long window) const {
  const std::string text = command_output("DISPLAY=" + x->display() + " xdotool getwindowgeometry --shell " +
                                          std::to_string(window) + " 2>/dev/null");
  auto number = [&](const char* name) {
    std::smatch match;
    // A value that is not found becomes 0, so a window that has gone yields an empty geometry,
    // which pattern_in rejects.
    return std::regex_search(text, match, std::regex(std::string(name) + "=(-?\\d+)")) ? std::stoi(match[1]) : 0;
  };
  return {number("X"), number("Y"), number("WIDTH"), number("HEIGHT")};
}

void Side::save_screen(const std::string& file) const {
  const char* folder = std::getenv("WENDLOOP_SHOTS");
  if (!folder) return;
  (void)command_output("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(kScreenWidth) + "x" +
                       std::to_string(kScreenHeight) + " -i " + x->display() + " -frames:v 1 " +
                       quoted(std::string(folder) + "/" + name + "-" + file + ".png"));
}

std::size_t Side::threads() const { return entries_of("/proc/" + std::to_string(program->pid()) + "/task"); }
std::size_t Side::descriptors() const { return entries_of("/proc/" + std::to_string(program->pid()) + "/fd"); }

// The qualifier is needed: inside the member its own name hides the free function.
std::size_t Side::resident_kib() const { return test::resident_kib(program->pid()).value_or(0); }

std::pair<int, int> Side::pointer() const {
  Display* display = painter->display();
  Window root = 0, child = 0;
  int at_x = 0, at_y = 0, window_x = 0, window_y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &at_x, &at_y, &window_x, &window_y, &mask);
  return {at_x, at_y};
}

// No window manager stacks the windows: the one raised last is on top.
void Side::raise(unsigned long window) const { xdotool("windowraise " + std::to_string(window)); }

const WidgetRect& HomeLayout::at(const std::string& name) const {
  static const WidgetRect none{};
  auto found = rects.find(name);
  if (found == rects.end()) {
    // Records a failure without ending the test; the caller goes on with an all-zero rectangle,
    // and a click on it hits the home window's top left corner.
    ADD_FAILURE() << "the twin laid out no " << name;
    return none;
  }
  return found->second;
}

void RoadTest::SetUp() { start_road(std::make_unique<TestRelay>(), a_); }

void RoadTest::start_road(std::unique_ptr<TestRelay> relay, Side& reached) {
  relay_ = std::move(relay);
  common_ = loopback_relay_env(relay_->url());
  // Set in this process for the twins; the programs get their own copy of common_ from start_side.
  for (auto& [key, value] : common_) env_.set(key, value);
  env_.set("TN_CONFIG", (root_ / "twin").string());
  env_.set("TN_REGISTRY_DIR", (root_ / "twin" / "registry").string());
  if (!process_runtime_installed()) install_process_runtime();
  for (Side* side : {&a_, &b_}) {
    std::string why;
    side->x = XServer::start({.width = kScreenWidth, .height = kScreenHeight}, &why);
    // Leaves program null on the sides not yet started, which TearDown allows for.
    if (!side->x) GTEST_SKIP() << why;
    side->painter = std::make_unique<XPainter>(side->x->display());
    ASSERT_TRUE(side->painter->ok());
  }
  // Red takes 500 x 1000 pixels, about 31 percent of the screen, and green 1100 x 280, about 19
  // percent. Both are far above the fiftieth that pattern_in asks for.
  reached.painter->fill({1100, 0, kScreenWidth - 1100, kScreenHeight}, kPatternRed);
  reached.painter->fill({0, 720, 1100, kScreenHeight - 720}, kPatternGreen);
  reached.painter->sync();
  start_side(a_);
  start_side(b_);
}

// Reads the side's ID at the time of the call, so the side must have registered before.
std::shared_ptr<SharedHostState> RoadTest::twin_host_state(const Side& side) const {
  auto shared = std::make_shared<SharedHostState>();
  shared->relay_url = relay_->url();
  shared->own_id.set(side.id);
  shared->relay_state.store(1);
  shared->session_password.set(side.password);
  return shared;
}

WindowHarnessOptions RoadTest::twin_options(const Side& side, const std::string& title) {
  return {.title = title, .width = side.home.width, .height = side.home.height, .full_update = true};
}

void RoadTest::TearDown() {
  for (Side* side : {&b_, &a_}) {
    if (!side->program) continue;
    // Signal 15 lets the program end by itself; its output is printed after the wait so that it
    // includes the last lines.
    side->program->kill(15);
    side->program->wait_exit(15s);
    if (HasFailure()) std::fprintf(stderr, "---- %s ----\n%s\n", side->name.c_str(), side->program->output().c_str());
  }
}

void RoadTest::start_side(Side& side) {
  side.folder = root_ / side.name;
  fs::create_directories(side.folder);
  // Thirty times the name's last letter and then 01: "Rechner-A" gives 32 characters that differ
  // from those of "Rechner-B", so the two programs count as different machines.
  std::ofstream(side.folder / "machine_id") << std::string(30, side.name.back()) << "01\n";
  auto env = common_;
  // Each of these would otherwise lead both programs to the same data.
  for (const char* name : {"TN_CONFIG", "HOME", "USERPROFILE", "ProgramData"}) env[name] = side.folder.string();
  env["TN_REGISTRY_DIR"] = (side.folder / "registry").string();
  env["TN_MACHINE_ID_FILE"] = (side.folder / "machine_id").string();
  env["TN_PASSWORD"] = side.password;
  env["DISPLAY"] = side.x->display();
  // An ID left from an earlier start would end the wait below at once, and it would also keep the
  // loop from accepting the same ID again.
  side.id.clear();
  side.program = std::make_unique<ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY}, env);
  std::optional<unsigned long> window;
  ASSERT_TRUE(eventually([&] { return (window = side.window_named("Wendloop")).has_value(); }))
      << side.name << " opens no home window";
  side.home = side.geometry(*window);
  // The sides start one after the other: the ID that comes online is this side's.
  ASSERT_TRUE(eventually([&] {
    for (const auto& [id, name] : relay_->online_hosts())
      if (id != a_.id && id != b_.id) side.id = id;
    return !side.id.empty();
  })) << side.name << " never registered";
}

HomeLayout RoadTest::learn_layout(const Side& side) {
  HomeLayout layout;
  WindowHarness twin(twin_options(side, "Wendloop Zwilling " + side.name));
  EXPECT_TRUE(twin.ready()) << twin.why();
  if (!twin.ready()) return layout;
  auto shared = twin_host_state(side);
  // The session line is one of the widgets measured below, so the twin gets a status to show.
  shared->session_status.set(kSharingLine);
  twin.run(shared, [&] {
    for (const std::string& name : kHomeWidgets)
      if (auto r = twin.rect(name)) layout.rects[name] = *r;
    // The request dialog sizes itself unseen first; its later frames hold where it stays.
    twin.on_window([](wl::App& app) {
      app.shared->pending_request.set(AccessRequest{"Rechner-B", "1234", std::chrono::steady_clock::now()});
    });
    // Empty calls let further frames pass before the dialog's button is measured.
    for (int frame = 0; frame < 5; ++frame) twin.on_window([](wl::App&) {});
    if (auto r = twin.rect("Zulassen")) layout.rects["Zulassen"] = *r;
    twin.on_window([](wl::App& app) { app.shared->request_answer.store(2); });
  });
  return layout;
}

WidgetRect RoadTest::learn_transfer_rows(const Side& side) {
  WindowHarness twin(twin_options(side, "Wendloop Zwilling Dateien " + side.name));
  EXPECT_TRUE(twin.ready()) << twin.why();
  if (!twin.ready()) return {};
  std::optional<WidgetRect> rows;
  twin.run(twin_host_state(side), [&] {
    twin.on_window([](wl::App& app) {
      // One finished transfer is enough to give the strip a row to measure.
      app.shared->transfers.set({TransferEntry{.name = "Zwilling.bin", .total = 1, .done = 1, .id = 1, .finished = true}});
    });
    rows = twin.rect("transfer-rows");
  });
  EXPECT_TRUE(rows) << "the twin shows no transfer strip";
  return rows.value_or(WidgetRect{});
}

std::string RoadTest::session_title() const { return "Wendloop - Sitzung - " + format_id(a_.id); }

void RoadTest::connect_from_home(const std::string& id, const std::optional<std::string>& password) {
  // Learned once and kept for later calls, so B's home window must keep its size and arrangement
  // between them.
  if (!layout_b_) layout_b_ = learn_layout(b_);
  b_.click(layout_b_->at("partner-id"));
  b_.xdotool("key --delay 40 ctrl+a BackSpace");
  b_.type(id);
  b_.click(layout_b_->at("partner-password"));
  // Cleared even without a password, so that one typed by an earlier call does not remain.
  b_.xdotool("key --delay 40 ctrl+a BackSpace");
  if (password) b_.type(*password);
  b_.click(layout_b_->at(password ? "Verbinden" : "Anfragen"));
}

bool pattern_in(const Side& viewer, const Geometry& g) {
  if (g.width <= 0 || g.height <= 0) return false;
  const auto bgra = viewer.painter->read_bgra({g.x, g.y, unsigned(g.width), unsigned(g.height)});
  std::size_t red = 0, green = 0;
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    red += near_bgra(&bgra[i], kPatternRed);
    green += near_bgra(&bgra[i], kPatternGreen);
  }
  const std::size_t area = std::size_t(g.width) * g.height;
  // Both colours must pass the mark, so a plain area of one colour is not enough. In a window of
  // 1000 x 500 pixels each needs more than 10000.
  return red > area / 50 && green > area / 50;
}

bool RoadTest::pattern_shown(unsigned long window) { return pattern_in(b_, b_.geometry(window)); }

std::optional<unsigned long> RoadTest::wait_for_session_window() {
  std::optional<unsigned long> window;
  // The window can exist before the picture arrives, so both are checked in each round, with the
  // window's geometry read anew. The pixels are looked at only once a window was found.
  if (!eventually([&] { return (window = b_.window_named(session_title())).has_value() && pattern_shown(*window); }))
    return std::nullopt;
  return window;
}

void RoadTest::click_disconnect(unsigned long window) {
  const Geometry g = b_.geometry(window);
  // A fixed offset from the window's corner, since the twins draw the home window and not this
  // toolbar.
  b_.click_at(g.x + 24, g.y + 16);
}

}  // namespace wl::test
