// The meetings road as two people take it: A starts a meeting on the meetings page of its home
// window, B types the meeting's ID and password into its own; both join on the window's pre-join
// page, see each other's moving camera, hear each other's test tone and chat both ways. A shares its
// screen, B asks to control it and, once A allowed, opens its session to A from the meeting. Then the
// meeting server goes away under them. A headless Chromium joins their meeting through the invitation
// page as a third.
//
// The meeting window reports no positions to another process either: the pre-join page and the room
// are drawn headless in this process at the real window's size (the same functions the program
// draws with), and clicks land where they laid their areas out.
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <tuple>
#include <thread>

#include "app/home_frame.h"
#include "gui/x_commands.h"
#include "meetaudio/noise_gate.h"
#include "meetfenster/room_frames.h"
#include "meetfenster/room_ui.h"
#include "meetrtc/fake_devices.h"
#include "roads/road_fixture.h"
#include "support/browser/browser.h"
#include "support/meetserver/meet_server.h"
#include "support/pulse/pulse_server.h"
#include "support/window_harness.h"
#include "texts/texts.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr double kToneHz = 440.0;
// Chromium's microphone plays another tone than the programs', so that the programs' sound shows which
// one reached them.
constexpr double kChromiumToneHz = 660.0;
constexpr const char* kChromiumName = "Chromium";

// Why the tests with Chromium skip: its network namespace could not be entered.
std::string g_no_browser;

// Where a page of the meeting window lays out its areas, in window coordinates.
struct RoomLayout {
  MeetRect chat, send, peer_tile, settings, gate_box, leave, path, share;
};

MeetRect prejoin_button_at(float width, float height, const char* name) {
  RoomFrames frames(width, height);
  PrejoinState state;
  state.room = "123-456-789";
  state.name = "Name";
  state.camera_names = {"Testkamera"};
  state.mic_names = {"Mikrofon"};
  state.devices_loaded = true;
  for (int i = 0; i < 3; ++i) frames.frame([&] {
    prejoin_page(state, nullptr);
    return RoomActions{};
  });
  return find_recorded_area(name).value_or(MeetRect{});
}

// The room as the window draws it, the user first, then the others in the order they joined.
RoomView room_with(bool host, const std::vector<std::string>& others) {
  RoomView view;
  view.room = "123-456-789";
  view.host = host;
  view.camera_on = true;
  view.gate_on = true;
  view.gate_strictness = default_gate_strictness;
  view.cameras = {"Testkamera"};
  view.mics = {"Mikrofon"};
  view.speakers = {"Lautsprecher"};
  view.camera_running = "Testkamera";
  view.mic_running = "Mikrofon";
  view.speaker_running = "Lautsprecher";
  view.path_text = "direkt verbunden";
  view.path_kind = 1;
  view.people = {RoomPerson{.name = "Ich selbst", .peer = 1, .host = std::uint8_t(host), .me = 1}};
  for (std::size_t i = 0; i < others.size(); ++i)
    view.people.push_back(
        RoomPerson{.name = others[i], .peer = std::uint64_t(i + 2), .host = std::uint8_t(!host && i == 0)});
  return view;
}

// `other` is the second person's name.
RoomView room_of_two(bool host, const std::string& other = "Gegenueber") { return room_with(host, {other}); }

// A few frames, for windows that size themselves first to settle.
void draw_room(RoomFrames& frames, const RoomView& view, RoomUiState& ui) {
  RoomPictures pictures;
  for (int i = 0; i < 3; ++i) frames.frame([&] { return meeting_room_ui(view, ui, pictures); });
}

// The recorded tile that carries the name.
MeetRect tile_named(const std::string& name) {
  if (auto text = find_recorded_text(name))
    for (std::size_t i = 0; auto tile = find_recorded_area("tile", i); ++i)
      if (tile->contains(text->centre_x(), text->centre_y())) return *tile;
  return {};
}

RoomLayout room_layout(float width, float height, bool host) {
  RoomFrames frames(width, height);
  const RoomView view = room_of_two(host);
  RoomUiState ui;
  RoomLayout layout;
  draw_room(frames, view, ui);
  layout.chat = find_recorded_area("Chat").value_or(MeetRect{});
  layout.leave = find_recorded_area("Meeting verlassen").value_or(MeetRect{});
  layout.share = find_recorded_area("Bildschirm teilen").value_or(MeetRect{});
  layout.path = find_recorded_text("direkt verbunden").value_or(MeetRect{});
  layout.peer_tile = tile_named("Gegenueber");
  layout.settings = find_recorded_area("Kamera, Mikrofon und Lautsprecher umstellen").value_or(MeetRect{});
  ui.side_open = true;
  draw_room(frames, view, ui);
  layout.send = find_recorded_area("send").value_or(MeetRect{});
  ui.side_open = false;
  ui.settings_open = true;
  draw_room(frames, view, ui);
  // The check box left of its painted label.
  if (auto label = find_recorded_text("Leises Rauschen nicht übertragen"))
    layout.gate_box = {label->x0 - 22, label->y0, label->x0 - 6, label->y1};
  return layout;
}

// The room of the one who sees another's screen: the screen's tile (the largest on the stage) and
// the toolbar's control button, first the request, once granted the hand-over to the sharer.
struct ViewerLayout {
  MeetRect screen, ask, take;
};

// Where the third tile, Chromium's, stands in the room of three.
MeetRect third_tile(float width, float height, bool host) {
  RoomFrames frames(width, height);
  const RoomView view = room_with(host, {"Gegenueber", kChromiumName});
  RoomUiState ui;
  draw_room(frames, view, ui);
  return tile_named(kChromiumName);
}

ViewerLayout viewer_layout(float width, float height, const std::string& sharer) {
  RoomFrames frames(width, height);
  RoomView view = room_of_two(false, sharer);
  view.screens = {PeerName{2, sharer}};
  view.control_possible = true;
  RoomUiState ui;
  ViewerLayout layout;
  draw_room(frames, view, ui);
  for (std::size_t i = 0; auto tile = find_recorded_area("tile", i); ++i)
    if (tile->width() * tile->height() > layout.screen.width() * layout.screen.height()) layout.screen = *tile;
  layout.ask = find_recorded_area("Steuerung des geteilten Bildschirms anfragen").value_or(MeetRect{});
  view.control_offer = ControlOffer{sharer, "123456789"};
  draw_room(frames, view, ui);
  layout.take = find_recorded_area(sharer + " jetzt steuern (Tarnovelle 123456789)").value_or(MeetRect{});
  return layout;
}

// The sharer's "Erlauben" on the notice of the asker's request; the notice is as wide as the name.
MeetRect allow_control_button(float width, float height, const std::string& asker) {
  RoomFrames frames(width, height);
  RoomView view = room_of_two(true, asker);
  view.sharing = true;
  view.screens = {PeerName{1, "Du"}};
  view.control_requests = {PeerName{2, asker}};
  RoomUiState ui;
  draw_room(frames, view, ui);
  return find_recorded_area("Erlauben").value_or(MeetRect{});
}

std::vector<std::int16_t> samples_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

double rms(const std::vector<std::int16_t>& samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (std::int16_t s : samples) sum += double(s) * s;
  return std::sqrt(sum / double(samples.size()));
}

// Rising crossings per second, with a little hysteresis against noise.
double tone_hz(const std::vector<std::int16_t>& s, std::uint32_t rate) {
  std::size_t first = 0, last = 0, crossings = 0;
  bool below = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (below && s[i] > 200) {
      if (crossings++ == 0) first = i;
      last = i;
      below = false;
    } else if (s[i] < -200) {
      below = true;
    }
  }
  return crossings < 3 ? 0.0 : double(crossings - 1) * rate / double(last - first);
}

class MeetingRoad : public RoadTest {
 protected:
  void SetUp() override {
    pulse_ = std::make_unique<PulseServer>(PulseOptions{.tone_hz = kToneHz});
    if (!pulse_->running()) GTEST_SKIP() << "kein PulseAudio: " << pulse_->error();
    env_.set("TN_MEET", meet_->base());
    env_.set("TN_MEET_KANDIDAT", "127.0.0.1");
    env_.set("TN_TESTKAMERA", "name=Testkamera");
    RoadTest::SetUp();
  }

  // The home window's selected rail entry, top and bottom row, where it shows on the screen.
  std::optional<std::pair<int, int>> selected_rail_entry(const Side& side) {
    const Theme theme = current_theme();
    const Rgba selected = composite_over(rail_selected_fill(theme), theme.panel);
    const std::uint32_t rgb = std::uint32_t(selected.r) << 16 | std::uint32_t(selected.g) << 8 | selected.b;
    int first = -1, last = -1;
    const auto column = side.painter->read_bgra({side.home.x + 13, side.home.y, 1, 400});
    for (int y = 0; y < 400; ++y)
      if (near_bgra(&column[std::size_t(y) * 4], rgb, 6)) {
        if (first < 0) first = y;
        last = y;
      }
    if (first < 0 || last - first <= 20) return std::nullopt;
    return std::pair(first, last);
  }

  // The rail's entries sit 38 points apart below the start entry, which is selected at first.
  void open_meetings_page(Side& side) {
    std::optional<std::pair<int, int>> entry;
    ASSERT_TRUE(eventually([&] { return (entry = selected_rail_entry(side)).has_value(); }))
        << side.name << ": no selected rail entry";
    start_entry_top_[side.name] = entry->first;
    side.click_at(side.home.x + 28, side.home.y + (entry->first + entry->second) / 2 + 38 * 2);
  }

  HomeLayout meetings_layout(const Side& side) {
    HomeLayout layout;
    WindowHarness twin(twin_options(side, "Wendloop Zwilling " + side.name));
    EXPECT_TRUE(twin.ready()) << twin.why();
    if (!twin.ready()) return layout;
    auto shared = twin_host_state(side);
    twin.run(shared, [&] {
      for (const std::string& name : {std::string("##join_id"), std::string("##join_pw"), std::string(tr("meet.start")),
                                      std::string(tr("meet.join"))})
        if (auto r = twin.rect(name)) layout.rects[name] = *r;
    }, [](App& app) { app.page = Page::Meetings; });
    return layout;
  }

  std::optional<unsigned long> meeting_window(const Side& side) {
    const std::string found = side.xdotool("search --name 'Meet$'");
    if (found.empty()) return std::nullopt;
    return std::stoul(found);
  }

  // The pre-join page's accent button, found down the column the headless page put it in; the wheel
  // brings it up when the page is taller than the window. Its screen point, once it shows.
  std::optional<std::pair<int, int>> join_button(const Side& side, unsigned long window) {
    const Geometry g = side.geometry(window);
    const MeetRect button = prejoin_button_at(float(g.width), float(g.height), "beitreten");
    if (button.width() <= 0) return std::nullopt;
    const Rgba accent = current_meet_palette().accent;
    const std::uint32_t rgb = std::uint32_t(accent.r) << 16 | std::uint32_t(accent.g) << 8 | accent.b;
    int top = -1, bottom = -1;
    const bool found = eventually([&] {
      top = bottom = -1;
      const auto column = side.painter->read_bgra({g.x + int(button.x0) + 8, g.y, 1, unsigned(g.height)});
      for (int y = 0; y < g.height; ++y)
        if (near_bgra(&column[std::size_t(y) * 4], rgb, 12)) {
          if (top < 0) top = y;
          bottom = y;
        }
      if (bottom - top > 30 && bottom < g.height - 2) return true;
      side.xdotool("mousemove --sync " + std::to_string(g.x + 20) + " " + std::to_string(g.y + g.height / 2) +
                   " click 5");
      return false;
    });
    if (!found) return std::nullopt;
    return std::pair(g.x + int(button.centre_x()), g.y + (top + bottom) / 2);
  }

  void click_join(const Side& side, unsigned long window) {
    const auto at = join_button(side, window);
    side.save_screen("prejoin");
    ASSERT_TRUE(at) << side.name << ": no join button on the pre-join page";
    side.click_at(at->first, at->second);
  }

  std::vector<std::uint8_t> window_pixels(const Side& side, unsigned long window, const MeetRect& r) {
    const Geometry g = side.geometry(window);
    return side.painter->read_bgra({g.x + int(r.x0), g.y + int(r.y0), unsigned(std::max(1.0f, r.width())),
                                    unsigned(std::max(1.0f, r.height()))});
  }

  bool badge_shows(const Side& side, unsigned long window, const RoomLayout& layout) {
    const MeetRect corner{layout.chat.x1 - 8, layout.chat.y0, layout.chat.x1, layout.chat.y0 + 8};
    return shows_colour(window_pixels(side, window, corner), current_meet_palette().danger);
  }

  // The picture in the tile moves and is not one flat colour.
  bool tile_moves(const Side& side, unsigned long window, const MeetRect& tile) {
    const MeetRect inner = tile.shrunk(6);
    const auto first = window_pixels(side, window, inner);
    std::this_thread::sleep_for(300ms);
    const auto second = window_pixels(side, window, inner);
    return !blank(first) && first != second;
  }

  // One second of what the program plays, taken from its own playback stream.
  std::vector<std::int16_t> heard_by(const Side& side) {
    const std::string list = command_output("pactl list sink-inputs 2>/dev/null");
    std::smatch match;
    std::string::const_iterator from = list.begin();
    std::optional<std::string> index;
    while (std::regex_search(from, list.end(), match, std::regex(R"(Sink Input #(\d+)([\s\S]*?)(?=Sink Input #|$))"))) {
      if (match[2].str().find("application.process.id = \"" + std::to_string(side.program->pid()) + "\"") !=
          std::string::npos)
        index = match[1];
      from = match.suffix().first;
    }
    if (!index) {
      last_list_ = list;
      return {};
    }
    const fs::path file = root_ / ("ton-" + side.name + ".raw");
    (void)command_output("timeout 4 parec --monitor-stream=" + *index +
                         " --format=s16le --rate=24000 --channels=1 --raw 2>/dev/null | head -c 48000 > '" +
                         file.string() + "'");
    return samples_of(file);
  }

  bool hears_tone(const Side& side) {
    const auto samples = heard_by(side);
    last_rms_ = rms(samples);
    last_hz_ = tone_hz(samples, 24000);
    return samples.size() >= 12000 && last_rms_ > 300 && std::abs(last_hz_ - kToneHz) < 15;
  }

  // A field of a program's join message, the first join of the server first.
  std::string join_field(std::size_t index, const std::string& field) {
    const auto joins = meet_->messages("join");
    if (joins.size() <= index) return {};
    std::smatch match;
    if (std::regex_search(joins[index].text, match, std::regex("\"" + field + R"re("\s*:\s*"([^"]*)")re")))
      return match[1];
    return {};
  }

  // The meeting's ID and password as a program joined with them.
  std::pair<std::string, std::string> joined_meeting(std::size_t index) {
    return {join_field(index, "room"), join_field(index, "pass")};
  }

  // A steady tone is what the noise gate learns as the room's noise: the person switches it off in the
  // window's device settings, as one would for music.
  void switch_gate_off(const Side& side, unsigned long window, const RoomLayout& layout) {
    const Geometry g = side.geometry(window);
    ASSERT_GT(layout.gate_box.width(), 0.0f);
    side.click_at(g.x + int(layout.settings.centre_x()), g.y + int(layout.settings.centre_y()));
    const MeetRect label{layout.gate_box.x1 + 6, layout.gate_box.y0, layout.gate_box.x1 + 200, layout.gate_box.y1};
    // The settings window fits itself to its content over its first frames: the box is clicked once
    // it stands still, and the click counts once the box looks different with the pointer away.
    std::vector<std::uint8_t> gate_on;
    ASSERT_TRUE(eventually([&] {
      if (blank(window_pixels(side, window, label))) return false;
      const auto before = window_pixels(side, window, layout.gate_box);
      std::this_thread::sleep_for(300ms);
      gate_on = window_pixels(side, window, layout.gate_box);
      return before == gate_on;
    })) << side.name << ": the settings show no noise gate that stands still";
    side.click_at(g.x + int(layout.gate_box.centre_x()), g.y + int(layout.gate_box.centre_y()));
    side.xdotool("mousemove " + std::to_string(g.x + int(layout.settings.centre_x())) + " " +
                 std::to_string(g.y + int(layout.settings.centre_y())));
    EXPECT_TRUE(eventually([&] { return window_pixels(side, window, layout.gate_box) != gate_on; }, 15s))
        << side.name << ": the noise gate's box did not take the click";
    side.save_screen("settings");
    side.click_at(g.x + int(layout.settings.centre_x()), g.y + int(layout.settings.centre_y()));
  }

  bool chat_recorded(const std::string& text) {
    for (const MeetRecord& record : meet_->messages("chat"))
      if (record.text.find(text) != std::string::npos) return true;
    return false;
  }

  bool chat_open(const Side& side, unsigned long window, const RoomLayout& layout) {
    return shows_colour(window_pixels(side, window, layout.send), current_meet_palette().accent);
  }

  // Clicks the chat button until the panel is as wanted: a click can land while a frame is busy.
  void set_chat_open(const Side& side, unsigned long window, const RoomLayout& layout, bool open) {
    const Geometry g = side.geometry(window);
    ASSERT_TRUE(eventually([&] {
      if (chat_open(side, window, layout) == open) return true;
      side.click_at(g.x + int(layout.chat.centre_x()), g.y + int(layout.chat.centre_y()));
      return eventually([&] { return chat_open(side, window, layout) == open; }, 5s);
    })) << side.name << ": the chat panel does not " << (open ? "open" : "close");
  }

  void send_chat(const Side& side, unsigned long window, const RoomLayout& layout, const std::string& text) {
    const Geometry g = side.geometry(window);
    set_chat_open(side, window, layout, true);
    // The input sits left of the send button on its row.
    side.click_at(g.x + int(layout.send.x0) - 60, g.y + int(layout.send.centre_y()));
    side.type(text);
    side.xdotool("key Return");
    EXPECT_TRUE(eventually([&] { return chat_recorded(text); })) << side.name << " sent no chat line";
    set_chat_open(side, window, layout, false);
  }

  struct InMeeting {
    unsigned long a_window = 0, b_window = 0;
    RoomLayout a_room, b_room;
    std::string a_name, b_name;  // as they joined, as the other's window shows them
    std::string room, pass;      // the meeting's ID and password
  };

  void type_into(const Side& side, const WidgetRect& field, const std::string& text) {
    side.click(field);
    side.xdotool("key --delay 40 ctrl+a BackSpace");
    side.type(text);
  }

  // A starts a meeting on its meetings page and joins on the pre-join page; B types the meeting's ID
  // and password into its join card and joins too.
  void meet_in_the_windows(InMeeting& in) {
    if (!meetings_) meetings_ = meetings_layout(a_);
    const std::size_t joins_before = meet_->messages("join").size();
    for (Side* side : {&a_, &b_})
      if (!on_meetings_page_.contains(side->name)) {
        open_meetings_page(*side);
        on_meetings_page_.insert(side->name);
      }
    const auto created = [&] {
      std::size_t count = 0;
      for (const MeetRecord& r : meet_->records())
        count += r.kind == MeetRecord::Kind::Request && r.text.starts_with("POST /api/meeting");
      return count;
    };
    const std::size_t created_before = created();
    a_.click(meetings_->at(tr("meet.start")));
    ASSERT_TRUE(eventually([&] { return created() > created_before; })) << "A created no meeting";
    std::optional<unsigned long> a_window;
    ASSERT_TRUE(eventually([&] { return (a_window = meeting_window(a_)).has_value(); })) << "A opens no meeting window";
    click_join(a_, *a_window);
    std::pair<std::string, std::string> meeting;
    ASSERT_TRUE(eventually([&] { return !(meeting = joined_meeting(joins_before)).first.empty(); })) << "A never joined";

    type_into(b_, meetings_->at("##join_id"), meeting.first);
    type_into(b_, meetings_->at("##join_pw"), meeting.second);
    b_.click(meetings_->at(tr("meet.join")));
    std::optional<unsigned long> b_window;
    ASSERT_TRUE(eventually([&] { return (b_window = meeting_window(b_)).has_value(); })) << "B opens no meeting window";
    click_join(b_, *b_window);
    ASSERT_TRUE(eventually([&] { return meet_->messages("join").size() >= joins_before + 2; })) << "B never joined";

    in.a_window = *a_window;
    in.b_window = *b_window;
    std::tie(in.room, in.pass) = meeting;
    in.a_name = join_field(joins_before, "name");
    in.b_name = join_field(joins_before + 1, "name");
    const Geometry ga = a_.geometry(in.a_window), gb = b_.geometry(in.b_window);
    in.a_room = room_layout(float(ga.width), float(ga.height), true);
    in.b_room = room_layout(float(gb.width), float(gb.height), false);
    ASSERT_GT(in.a_room.peer_tile.width(), 0.0f);
    ASSERT_GT(in.b_room.peer_tile.width(), 0.0f);
    EXPECT_TRUE(eventually([&] { return tile_moves(a_, in.a_window, in.a_room.peer_tile); }))
        << "A sees no moving picture of B";
    EXPECT_TRUE(eventually([&] { return tile_moves(b_, in.b_window, in.b_room.peer_tile); }))
        << "B sees no moving picture of A";
  }

  void click_in(const Side& side, unsigned long window, const MeetRect& r) {
    const Geometry g = side.geometry(window);
    side.click_at(g.x + int(r.centre_x()), g.y + int(r.centre_y()));
  }

  // "Meeting verlassen" gives the pre-join page back; its "Zurück", on the join button's row, closes
  // the window.
  void leave(const Side& side, unsigned long window, const RoomLayout& layout) {
    const Geometry g = side.geometry(window);
    click_in(side, window, layout.leave);
    const auto join = join_button(side, window);
    ASSERT_TRUE(join) << side.name << " stays in the meeting";
    const MeetRect back = prejoin_button_at(float(g.width), float(g.height), "zurueck");
    side.click_at(g.x + int(back.centre_x()), join->second);
    EXPECT_TRUE(eventually([&] { return !meeting_window(side).has_value(); })) << side.name << "'s meeting window stays";
  }

  // A's pattern in an area of a window, in window coordinates.
  bool pattern_in_window(const Side& side, unsigned long window, const MeetRect& r) {
    const Geometry g = side.geometry(window);
    return pattern_in(side, {g.x + int(r.x0), g.y + int(r.y0), int(r.width()), int(r.height())});
  }

  // Where the password prompt for the partner stands on the side's start page.
  WidgetRect prompt_password_at(const Side& side, const std::string& partner_id) {
    WidgetRect field{};
    WindowHarness twin({.title = "Wendloop Zwilling Abfrage " + side.name, .width = side.home.width,
                        .height = side.home.height, .full_update = true});
    EXPECT_TRUE(twin.ready()) << twin.why();
    if (!twin.ready()) return field;
    twin.run(twin_host_state(side), [&] {
      // The prompt sizes itself unseen first; its later frames hold where it stays.
      for (int frame = 0; frame < 5; ++frame) twin.on_window([](App&) {});
      auto r = twin.rect("prompt-password");
      EXPECT_TRUE(r) << "the twin laid out no password prompt";
      if (r) field = *r;
    }, [&](App& app) { app.password_prompt = partner_id; });
    return field;
  }

  // How many of the six bars of the test pattern (Chromium's camera) show in an area of a window.
  int bars_in_window(const Side& side, unsigned long window, const MeetRect& r) {
    const auto pixels = window_pixels(side, window, r.shrunk(4));
    int found = 0;
    for (unsigned c = 0; c < 6; ++c) {
      const std::uint8_t* bar = test_pattern_bar_colour(c);
      const std::uint32_t rgb = std::uint32_t(bar[0]) << 16 | std::uint32_t(bar[1]) << 8 | bar[2];
      for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4)
        if (near_bgra(&pixels[i], rgb, 30)) {
          ++found;
          break;
        }
    }
    return found;
  }

  // The median share of the tone among 40 ms pieces of what the program plays: two tones mixed in it
  // give no single rate of crossings.
  double heard_share(const Side& side, double hz) {
    const auto samples = heard_by(side);
    std::vector<double> shares;
    for (std::size_t at = 0; at + 960 <= samples.size(); at += 960)
      shares.push_back(tone_share({samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(at + 960)},
                                  hz, 24000));
    if (shares.size() < 12) return 0;
    std::nth_element(shares.begin(), shares.begin() + std::ptrdiff_t(shares.size() / 2), shares.end());
    return last_share_ = shares[shares.size() / 2];
  }

  // The page's newest report of what it received.
  nlohmann::json page_report() const {
    const auto checks = meet_->messages("media-check");
    if (checks.empty()) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(checks.back().text, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
  }

  std::optional<HomeLayout> meetings_;
  std::set<std::string> on_meetings_page_;
  std::map<std::string, int> start_entry_top_;

  std::unique_ptr<MeetServer> meet_ = std::make_unique<MeetServer>(MeetServerOptions{.sfu = true});
  std::unique_ptr<PulseServer> pulse_;
  double last_rms_ = 0, last_hz_ = 0, last_share_ = 0;
  std::string last_list_;
};

TEST_F(MeetingRoad, AStartsAMeetingBJoinsByItsIdTheySeeHearAndWriteToEachOther) {
  InMeeting in;
  ASSERT_NO_FATAL_FAILURE(meet_in_the_windows(in));
  a_.save_screen("meeting");
  b_.save_screen("meeting");

  switch_gate_off(a_, in.a_window, in.a_room);
  switch_gate_off(b_, in.b_window, in.b_room);
  EXPECT_TRUE(eventually([&] { return hears_tone(a_); }, 90s))
      << "A hears no tone: " << last_rms_ << " " << last_hz_ << "\n" << last_list_;
  EXPECT_TRUE(eventually([&] { return hears_tone(b_); }, 90s))
      << "B hears no tone: " << last_rms_ << " " << last_hz_ << "\n" << last_list_;

  ASSERT_FALSE(badge_shows(b_, in.b_window, in.b_room)) << "B has unread chat before anyone wrote";
  send_chat(a_, in.a_window, in.a_room, "Hallo von A");
  EXPECT_TRUE(eventually([&] { return badge_shows(b_, in.b_window, in.b_room); })) << "A's line never reached B";
  send_chat(b_, in.b_window, in.b_room, "Hallo von B");
  EXPECT_TRUE(eventually([&] { return badge_shows(a_, in.a_window, in.a_room); })) << "B's line never reached A";
  a_.save_screen("chat");
  b_.save_screen("chat");
}

// In the meeting, A shares its screen from the toolbar and B's stage shows it; B asks for control,
// A allows on the request's notice, and B's toolbar hands over to A: B's start page asks for A's
// password, and B's session window shows A's screen.
TEST_F(MeetingRoad, AsScreenOnBsStageBAsksForControlAndItsSessionToAOpensFromTheMeeting) {
  InMeeting in;
  ASSERT_NO_FATAL_FAILURE(meet_in_the_windows(in));
  ASSERT_FALSE(in.a_name.empty());
  ASSERT_FALSE(in.b_name.empty());
  const Geometry ga = a_.geometry(in.a_window), gb = b_.geometry(in.b_window);
  const ViewerLayout at_b = viewer_layout(float(gb.width), float(gb.height), in.a_name);
  const MeetRect allow = allow_control_button(float(ga.width), float(ga.height), in.b_name);
  ASSERT_GT(in.a_room.share.width(), 0.0f);
  ASSERT_GT(at_b.screen.width(), 0.0f);
  ASSERT_GT(at_b.ask.width(), 0.0f);
  ASSERT_GT(at_b.take.width(), 0.0f);
  ASSERT_GT(allow.width(), 0.0f);

  ASSERT_FALSE(pattern_in_window(b_, in.b_window, at_b.screen)) << "B's stage shows A's screen before A shares it";
  click_in(a_, in.a_window, in.a_room.share);
  const bool shown = eventually([&] { return pattern_in_window(b_, in.b_window, at_b.screen); });
  a_.save_screen("sharing");
  b_.save_screen("sharing");
  ASSERT_TRUE(shown) << "B's stage never shows A's screen";

  const Rgba accent = current_meet_palette().accent;
  ASSERT_FALSE(shows_colour(window_pixels(a_, in.a_window, allow), accent)) << "A shows a request before B asked";
  click_in(b_, in.b_window, at_b.ask);
  ASSERT_TRUE(eventually([&] { return !meet_->messages("control-request").empty(); })) << "B's request never left";
  ASSERT_TRUE(eventually([&] { return shows_colour(window_pixels(a_, in.a_window, allow), accent); }))
      << "A shows no control request";
  a_.save_screen("control-request");
  EXPECT_FALSE(b_.window_named(session_title()).has_value()) << "B is in A before A allowed";
  click_in(a_, in.a_window, allow);
  ASSERT_TRUE(eventually([&] {
    for (const MeetRecord& record : meet_->messages("control-answer"))
      if (std::regex_search(record.text, std::regex(R"re("grant"\s*:\s*true)re"))) return true;
    return false;
  })) << "A's grant never left";

  // The hand-over button takes the request's place once B's window has the grant: clicked until B's
  // start page asks for A's password. That page shows once the home window's rail does, with the start
  // entry selected, not the meetings entry as before, and not covered by the meeting window.
  const WidgetRect prompt = prompt_password_at(b_, a_.id);
  const Rgba input = current_theme().input;
  auto prompt_shows = [&] {
    const auto entry = selected_rail_entry(b_);
    return entry && std::abs(entry->first - start_entry_top_[b_.name]) <= 2 && shows_colour(b_.pixels(prompt), input);
  };
  ASSERT_TRUE(eventually([&] {
    click_in(b_, in.b_window, at_b.take);
    return eventually(prompt_shows, 5s);
  })) << "B's toolbar hands nothing over to A, or B's home window stays under the meeting";
  b_.save_screen("handover");
  b_.click(prompt);
  b_.type(a_.password);
  b_.xdotool("key Return");
  const std::optional<unsigned long> session = wait_for_session_window();
  b_.save_screen("session");
  ASSERT_TRUE(session) << "B's session window never shows A's screen";
  click_disconnect(*session);
  EXPECT_TRUE(eventually([&] { return !b_.window_named(session_title()).has_value(); })) << "B's session window stays";
}

// A first meeting, left as usual, sets up what stays for good (the meeting window's GL context, the
// sound server's client threads); the second loses its server: both windows show the path gone, and
// once left, neither program keeps more threads than after the first, nor much more memory.
TEST_F(MeetingRoad, TheMeetingServerGoneShowsInBothWindowsAndLeavesNoThreadsBehind) {
  InMeeting first;
  ASSERT_NO_FATAL_FAILURE(meet_in_the_windows(first));
  leave(b_, first.b_window, first.b_room);
  leave(a_, first.a_window, first.a_room);
  std::size_t a_threads = 0, b_threads = 0;
  ASSERT_TRUE(eventually([&] {
    const auto before = std::pair(a_.threads(), b_.threads());
    std::this_thread::sleep_for(1s);
    std::tie(a_threads, b_threads) = std::pair(a_.threads(), b_.threads());
    return before == std::pair(a_threads, b_threads);
  }));
  const std::size_t a_memory = a_.resident_kib(), b_memory = b_.resident_kib();

  InMeeting second;
  ASSERT_NO_FATAL_FAILURE(meet_in_the_windows(second));
  const MeetPalette palette = current_meet_palette();
  for (auto [side, window, room] : {std::tuple(&a_, second.a_window, &second.a_room),
                                    std::tuple(&b_, second.b_window, &second.b_room)})
    ASSERT_TRUE(eventually([&] { return shows_colour(window_pixels(*side, window, room->path), palette.good); }))
        << side->name << " shows no direct path";
  meet_.reset();
  for (auto [side, window, room] : {std::tuple(&a_, second.a_window, &second.a_room),
                                    std::tuple(&b_, second.b_window, &second.b_room)}) {
    EXPECT_TRUE(eventually([&] {
      const auto pill = window_pixels(*side, window, room->path);
      return !shows_colour(pill, palette.good) && shows_colour(pill, palette.danger);
    })) << side->name << "'s window does not show the server gone";
    side->save_screen("server-gone");
  }
  leave(b_, second.b_window, second.b_room);
  leave(a_, second.a_window, second.a_room);
  EXPECT_TRUE(eventually([&] { return a_.threads() <= a_threads; })) << a_.threads() << " > " << a_threads;
  EXPECT_TRUE(eventually([&] { return b_.threads() <= b_threads; })) << b_.threads() << " > " << b_threads;
  std::printf("memory after the first meeting %zu / %zu KiB, after the lost one %zu / %zu KiB\n", a_memory, b_memory,
              a_.resident_kib(), b_.resident_kib());
  EXPECT_LT(a_.resident_kib(), a_memory + 64 * 1024);
  EXPECT_LT(b_.resident_kib(), b_memory + 64 * 1024);
}

// A and B in their meeting, a headless Chromium joins through the invitation page, with the test pattern
// as its camera and a 660 Hz tone as its microphone: both windows show it in a third tile, A plays its
// tone, and the page decodes both programs' pictures and sound. Once it has gone, so has its tile.
TEST_F(MeetingRoad, AHeadlessChromiumJoinsAsThirdBothWaysAndItsTileGoesWhenItLeaves) {
  if (!g_no_browser.empty()) GTEST_SKIP() << g_no_browser;
  if (Browser::program().empty()) GTEST_SKIP() << "Chromium ist nicht installiert";
  InMeeting in;
  ASSERT_NO_FATAL_FAILURE(meet_in_the_windows(in));
  switch_gate_off(a_, in.a_window, in.a_room);
  switch_gate_off(b_, in.b_window, in.b_room);
  const Geometry ga = a_.geometry(in.a_window), gb = b_.geometry(in.b_window);
  const MeetRect a_third = third_tile(float(ga.width), float(ga.height), true);
  const MeetRect b_third = third_tile(float(gb.width), float(gb.height), false);
  ASSERT_GT(a_third.width(), 0.0f);
  ASSERT_GT(b_third.width(), 0.0f);
  ASSERT_LT(bars_in_window(a_, in.a_window, a_third), 3) << "A shows the pattern before Chromium joined";
  ASSERT_LT(bars_in_window(b_, in.b_window, b_third), 3) << "B shows the pattern before Chromium joined";
  ASSERT_TRUE(eventually([&] { return hears_tone(a_); }, 90s)) << "A hears no tone of B: " << last_rms_ << " " << last_hz_;
  EXPECT_LT(heard_share(a_, kChromiumToneHz), 0.05) << "A plays Chromium's tone before it joined";

  meet_->serve_file("/", WL_MEET_PAGE, "text/html; charset=utf-8");
  write_pattern_y4m(root_ / "muster.y4m", 30, 640, 360);
  write_tone_wav(root_ / "ton.wav", kChromiumToneHz);
  auto browser = std::make_unique<Browser>(
      meet_->base() + "/?room=" + in.room + "&pass=" + in.pass,
      std::vector<std::string>{"--use-file-for-fake-video-capture=" + (root_ / "muster.y4m").string(),
                               "--use-file-for-fake-audio-capture=" + (root_ / "ton.wav").string()});
  ASSERT_TRUE(browser->started());
  ASSERT_TRUE(eventually([&] { return meet_->messages("join").size() >= 3; })) << "Chromium never joined";

  EXPECT_TRUE(eventually([&] { return bars_in_window(a_, in.a_window, a_third) >= 4; }, 90s))
      << "A shows no third tile with Chromium's picture";
  EXPECT_TRUE(eventually([&] { return bars_in_window(b_, in.b_window, b_third) >= 4; }, 90s))
      << "B shows no third tile with Chromium's picture";
  a_.save_screen("chromium");
  b_.save_screen("chromium");
  EXPECT_TRUE(eventually([&] { return heard_share(a_, kChromiumToneHz) > 0.15; }, 90s))
      << "A does not play Chromium's tone: share " << last_share_;

  // Both programs' pictures and sound decoded on the page: the camera's picture is reddish on its left
  // half and bluish on its right, the tone our 440 Hz.
  const auto page_has_both = [&] {
    const nlohmann::json report = page_report();
    if (!report.contains("decoder")) return false;
    int seen = 0;
    const nlohmann::json peers = report["decoder"].value("peers", nlohmann::json::object());
    const nlohmann::json levels = report.value("levels", nlohmann::json::object());
    for (const auto& [peer, media] : peers.items())
      seen += media.contains("video") && media["video"].value("framesDecoded", 0) >= 10 &&
              levels.value(peer, 0.0) > 0.02;
    bool reddish = false, bluish = false;
    for (const auto& p : report.value("pixels", nlohmann::json::array())) {
      if (p.size() != 3) continue;
      reddish = reddish || p[0].get<int>() - p[2].get<int>() > 50;
      bluish = bluish || p[2].get<int>() - p[0].get<int>() > 50;
    }
    return seen >= 2 && reddish && bluish && std::abs(report.value("frequency", 0.0) - kToneHz) < 15;
  };
  EXPECT_TRUE(eventually(page_has_both, 90s)) << page_report().dump().substr(0, 3000) << "\n"
                                              << browser->output().substr(0, 2000);

  browser.reset();
  EXPECT_TRUE(eventually([&] { return bars_in_window(a_, in.a_window, a_third) < 3; }))
      << "Chromium's tile stays in A's window";
  EXPECT_TRUE(eventually([&] { return bars_in_window(b_, in.b_window, b_third) < 3; }))
      << "Chromium's tile stays in B's window";
  // Back to the room of two: the other's picture fills its tile of two again.
  EXPECT_TRUE(eventually([&] { return tile_moves(a_, in.a_window, in.a_room.peer_tile); })) << "A's room of two is not back";
  EXPECT_TRUE(eventually([&] { return tile_moves(b_, in.b_window, in.b_room.peer_tile); })) << "B's room of two is not back";
  a_.save_screen("chromium-gone");
}

}  // namespace
}  // namespace wl::test

// Chromium may reach nothing but loopback: the whole road runs in a network namespace of its own.
int main(int argc, char** argv) {
  wl::test::g_no_browser = wl::test::enter_loopback_namespace_to_run(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
