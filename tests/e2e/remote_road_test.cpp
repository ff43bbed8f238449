// The whole road of a remote session against the real host binary, and its faults.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>

#include "base/text.h"
#include "e2e/road_fixture.h"
#include "support/udpproxy/udp_proxy.h"
#include "wire/wire_message.h"
#include "xfer/file_receiver.h"

// Last: Xlib's macros (Status, None) would clash with the project's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace wl::test {
namespace {

using namespace std::chrono_literals;

// ---- what the host's X server shows ----

struct PointerPosition {
  int x = -1;
  int y = -1;
};

PointerPosition pointer_on(Display* display) {
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  return {root_x, root_y};
}

bool key_is_down(Display* display, KeySym symbol) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  const KeyCode code = XKeysymToKeycode(display, symbol);
  return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

bool any_key_down(Display* display) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  return std::any_of(std::begin(keys), std::end(keys), [](char byte) { return byte != 0; });
}

// ---- the picture ----

// Sixteen flat colour fields over the first monitor: what the viewer must show.
void paint_known_screen(XPainter& painter) {
  static constexpr std::uint32_t colours[] = {0xd02020, 0x20d020, 0x2020d0, 0xe0e020, 0x20e0e0, 0xe020e0,
                                              0xf0f0f0, 0x101010, 0x808080, 0xff8000, 0x0080ff, 0x80ff00,
                                              0x602040, 0x406020, 0x204060, 0xc0a080};
  const unsigned field_w = kHostWidth / 4;
  const unsigned field_h = kHostHeight / 4;
  for (unsigned i = 0; i < 16; ++i) {
    painter.fill({int(i % 4 * field_w), int(i / 4 * field_h), field_w, field_h}, colours[i]);
  }
  painter.sync();
}

// Mean absolute difference per channel between the decoded RGBA picture (any size) and the host's
// screen (BGRA), each picture pixel against the screen pixel it stands for.
double mean_picture_error(const Picture& picture, const std::vector<std::uint8_t>& screen_bgra) {
  if (picture.width == 0 || picture.height == 0 || picture.rgba.size() < std::size_t(picture.width) * picture.height * 4) {
    return 255;
  }
  double sum = 0;
  std::size_t count = 0;
  for (std::uint32_t y = 0; y < picture.height; y += 2) {
    for (std::uint32_t x = 0; x < picture.width; x += 2) {
      const std::size_t sx = std::size_t(x) * kHostWidth / picture.width;
      const std::size_t sy = std::size_t(y) * kHostHeight / picture.height;
      const std::uint8_t* shown = &picture.rgba[(std::size_t(y) * picture.width + x) * 4];
      const std::uint8_t* real = &screen_bgra[(sy * kHostWidth + sx) * 4];
      sum += std::abs(int(shown[0]) - int(real[2])) + std::abs(int(shown[1]) - int(real[1])) +
             std::abs(int(shown[2]) - int(real[0]));
      count += 3;
    }
  }
  return sum / double(count);
}

// ---- files ----

std::string sha256_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 16);
  while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(context, buffer.data(), std::size_t(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(context, digest, &size);
  EVP_MD_CTX_free(context);
  return hex_lower(Bytes(digest, digest + size));
}

void write_random_file(const std::filesystem::path& path, std::size_t size) {
  std::mt19937_64 random(20260512);
  std::vector<std::uint64_t> words(size / 8);
  for (auto& word : words) word = random();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), std::streamsize(size));
}

// Sets the CLIPBOARD of an X display; xclip stays behind as its owner until another client takes it.
bool set_clipboard(const std::string& display, const std::filesystem::path& text_file) {
  const std::string command = "xclip -display " + display + " -selection clipboard -i < '" + text_file.string() +
                              "' > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string clipboard_of(const std::string& display) {
  return command_output("xclip -display " + display + " -selection clipboard -o 2>/dev/null").value_or("");
}

// The count once it has stayed the same for a second (threads that are ending have ended).
std::size_t settled_thread_count(pid_t pid) {
  std::size_t last = thread_count(pid);
  int same = 0;
  for (int round = 0; round < 100 && same < 5; ++round) {
    std::this_thread::sleep_for(200ms);
    const std::size_t now = thread_count(pid);
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

constexpr std::size_t kFileSize = 20 * 1024 * 1024;
// Flat fields coded by H.264 at session quality: well under 2 levels off on average; 6 leaves room
// for the block edges and the chroma subsampling at the field borders.
constexpr double kPictureErrorBound = 6.0;

TEST_F(RemoteRoad, WholeSessionCarriesScreenInputClipboardFilesAudioAndDisplayMode) {
  start_host({{"TN_AUDIO_TONE", "1"}, {"TN_AUDIO_MIC", "1"}});
  const pid_t host_pid = host_->pid();
  // The idle value is taken after a first short session: the graphics driver and the runtime's UDP
  // name lookup start worker threads on first use and keep them for the process's life.
  const std::size_t fresh_threads = settled_thread_count(host_pid);
  connect_viewer();
  ASSERT_TRUE(eventually([&] { return viewer->picture_seq.load() > 0; }));
  disconnect_viewer();
  const std::size_t idle_threads = settled_thread_count(host_pid);
  const std::string idle_names = thread_names(host_pid);
  ASSERT_GE(idle_threads, fresh_threads);

  XPainter host_screen(host_x_->display());
  ASSERT_TRUE(host_screen.ok());
  paint_known_screen(host_screen);
  viewer = make_viewer_state();  // nothing of the first session may count as arrived
  connect_viewer();

  // Screen size, monitors and display modes arrive.
  EXPECT_TRUE(eventually([&] { return viewer->remote_screen.get() == ScreenSize{kHostWidth, kHostHeight}; }))
      << viewer->remote_screen.get().width << "x" << viewer->remote_screen.get().height;
  ASSERT_TRUE(eventually([&] { return viewer->remote_monitors.get().size() == 2; }));
  const auto monitors = viewer->remote_monitors.get();
  EXPECT_EQ(monitors[0].width, kHostWidth);
  EXPECT_EQ(monitors[0].height, kHostHeight);
  EXPECT_EQ(monitors[1].width, kSecondWidth);
  EXPECT_EQ(monitors[1].height, kSecondHeight);
  EXPECT_EQ(viewer->monitor_index.load(), 0);
  ASSERT_TRUE(eventually([&] { return !viewer->remote_display_modes.get().empty(); }));
  const auto modes = viewer->remote_display_modes.get();
  EXPECT_NE(std::find(modes.begin(), modes.end(), std::pair<std::uint32_t, std::uint32_t>{1024, 768}), modes.end());

  // The decoded picture is the host's screen.
  const auto screen = host_screen.read_bgra({0, 0, kHostWidth, kHostHeight});
  double error = 255;
  EXPECT_TRUE(eventually(
      [&] {
        auto picture = viewer->latest_picture.get();
        if (picture) error = mean_picture_error(*picture, screen);
        return error <= kPictureErrorBound;
      },
      30s))
      << "mittlere Abweichung " << error;

  // Mouse and keys reach the host's X server.
  viewer->send_to_session(WireMessage{wire::MouseAbsolute{2500, 7500}});
  EXPECT_TRUE(eventually([&] {
    auto at = pointer_on(host_screen.display());
    return std::abs(at.x - int(kHostWidth / 4)) <= 2 && std::abs(at.y - int(kHostHeight * 3 / 4)) <= 2;
  })) << pointer_on(host_screen.display()).x << "," << pointer_on(host_screen.display()).y;
  viewer->send_to_session(WireMessage{wire::RawKey{0x41, false, true}});
  EXPECT_TRUE(eventually([&] { return key_is_down(host_screen.display(), XK_a); })) << "Taste A nicht gedrueckt";
  viewer->send_to_session(WireMessage{wire::RawKey{0x41, false, false}});
  EXPECT_TRUE(eventually([&] { return !key_is_down(host_screen.display(), XK_a); })) << "Taste A nicht losgelassen";

  // Clipboard both ways.
  const std::string host_text = "vom Host: Grüße 1234";
  std::ofstream(root_ / "host_clip.txt") << host_text;
  ASSERT_TRUE(set_clipboard(host_x_->display(), root_ / "host_clip.txt"));
  EXPECT_TRUE(eventually([&] { return viewer->remote_clipboard.get() == std::optional<std::string>(host_text); }))
      << viewer->remote_clipboard.get().value_or("(nichts)");
  const std::string viewer_text = "vom Betrachter: Straße 5678";
  viewer->send_to_session(WireMessage{wire::ClipboardText{viewer_text}});
  EXPECT_TRUE(eventually([&] { return clipboard_of(host_x_->display()) == viewer_text; }))
      << clipboard_of(host_x_->display());

  // A 20 MB file from the viewer lands in the host's download folder unchanged.
  const auto outgoing = root_ / "grosse-datei.bin";
  write_random_file(outgoing, kFileSize);
  auto receiver = viewer->file_sender.get();
  ASSERT_TRUE(receiver);
  receiver->start_file_send(outgoing);
  const auto arrived = root_ / "host_home" / "Downloads" / "Wendloop" / "grosse-datei.bin";
  ASSERT_TRUE(eventually(
      [&] {
        std::error_code ec;
        const auto rows = viewer->transfers.get();
        return std::filesystem::file_size(arrived, ec) == kFileSize &&
               std::any_of(rows.begin(), rows.end(), [](const TransferEntry& row) {
                 return row.finished && !row.incoming && row.error.empty();
               });
      },
      60s))
      << "nicht (ganz) angekommen: " << arrived;
  EXPECT_EQ(sha256_of(arrived), sha256_of(outgoing));

  // The host's tone reaches the viewer as audio packets.
  EXPECT_TRUE(eventually([&] { return viewer->audio_switches->packets_received.load() >= 25; }))
      << viewer->audio_switches->packets_received.load() << " Audiopakete; " << viewer->audio_switches->audio_error.get();

  // A display-mode change, and a key held when the session ends.
  ASSERT_EQ(host_output_mode("DUMMY0"), std::optional<std::string>("1280x720"));
  viewer->send_to_session(WireMessage{wire::SetDisplayMode{1024, 768}});
  EXPECT_TRUE(eventually([&] { return host_output_mode("DUMMY0") == std::optional<std::string>("1024x768"); }))
      << host_output_mode("DUMMY0").value_or("(keiner)");
  viewer->send_to_session(WireMessage{wire::RawKey{0x10, false, true}});
  EXPECT_TRUE(eventually([&] { return key_is_down(host_screen.display(), XK_Shift_L); }));

  disconnect_viewer();
  EXPECT_EQ(viewer->viewer_status.get(), "Sitzung beendet");
  EXPECT_TRUE(eventually([&] { return host_output_mode("DUMMY0") == std::optional<std::string>("1280x720"); }))
      << "Anzeigemodus nicht zurueckgesetzt: " << host_output_mode("DUMMY0").value_or("(keiner)");
  EXPECT_TRUE(eventually([&] { return !any_key_down(host_screen.display()); })) << "eine Taste bleibt gedrueckt";
  EXPECT_TRUE(eventually([&] { return thread_count(host_pid) == idle_threads; }, 30s))
      << "Threads des Hosts: " << thread_names(host_pid) << "\nvor der Sitzung: " << idle_names;
}

}  // namespace
}  // namespace wl::test

namespace wl::test {
namespace {

// Keeps the host's screen moving, so the video never goes idle.
std::unique_ptr<ChildProcess> animate(const std::string& display) {
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{std::string(WENDLOOP_TEST_BIN_DIR) + "/tests/support/demo/wl_demo_animate", display, "30"});
}

// Waits until the viewer shows this many more pictures than now.
bool pictures_advance(const SharedHost& viewer, std::uint64_t by, std::chrono::milliseconds timeout = 20s) {
  const std::uint64_t start = viewer->picture_seq.load();
  return eventually([&] { return viewer->picture_seq.load() >= start + by; }, timeout);
}

std::size_t register_count(const TestRelay& relay) {
  std::size_t count = 0;
  for (const auto& record : relay.records()) {
    if (record.kind == RelayRecord::Kind::Text && record.data.find("\"host_register\"") != std::string::npos) ++count;
  }
  return count;
}

TEST_F(RemoteRoad, RelayDropsTheHostLinkTheHostRegistersAgainAndTheViewerSessionEnds) {
  start_host({{"TN_RETRY_SEK", "1"}});
  auto moving = animate(host_x_->display());
  connect_viewer();
  ASSERT_TRUE(pictures_advance(viewer, 3));

  const auto host_link = host_relay_connection();
  ASSERT_TRUE(host_link);
  const std::size_t registrations = register_count(relay_);
  const auto dropped_at = std::chrono::steady_clock::now();
  relay_.close_link(*host_link);

  ASSERT_TRUE(eventually([&] { return viewer_ended(); }, 20s)) << viewer->viewer_status.get();
  EXPECT_EQ(viewer->viewer_status.get(), "Fehler: Gegenstelle hat die Sitzung beendet");
  EXPECT_FALSE(viewer->viewer_connected.load());
  viewer_stop.reset();

  ASSERT_TRUE(eventually([&] { return register_count(relay_) > registrations; }, 20s)) << host_log();
  const auto again_at = std::chrono::steady_clock::now();
  EXPECT_NE(host_relay_connection(), host_link);
  // The host waits its retry time (1 s here) before it connects again.
  EXPECT_GE(again_at - dropped_at, 900ms);

  // Registered again under the same ID, the host takes the next session.
  ASSERT_TRUE(host_->wait_for_line(std::regex("^ID " + host_id + R"( \|)"), 10s));
  connect_viewer();
  EXPECT_TRUE(pictures_advance(viewer, 3));
}

// Over a 5 Mbit/s relay the video (about 2 MB/s of moving pictures at full rate) cannot all pass:
// the host must drop pictures rather than queue them. 96 MiB over the throttled 30 s is far below
// what queueing would take (tens of MB per ten seconds) and far above the session's own working set
// (encoder, capture buffers: a few tens of MB for a 1280x720 screen), so only a growing queue fails it.
constexpr std::uint64_t kThrottledGrowthKiB = 96 * 1024;

TEST_F(RemoteRoad, ThrottledRelayKeepsTheSessionGoingWithBoundedHostMemory) {
  // Without the direct path every picture takes the relay.
  env_.set("TN_NOP2P", "1");
  start_host({{"TN_NOP2P", "1"}});
  auto moving = animate(host_x_->display());
  connect_viewer();
  ASSERT_TRUE(pictures_advance(viewer, 10));

  const pid_t host_pid = host_->pid();
  const std::uint64_t before = resident_kib(host_pid);
  relay_.set_forward_rate(5'000'000 / 8);
  std::uint64_t highest = before;
  std::uint64_t pictures_at_start = viewer->picture_seq.load();
  const auto throttle_end = std::chrono::steady_clock::now() + 30s;
  std::uint64_t pictures_last_ten = 0;
  std::uint64_t seq_ten_before_end = 0;
  bool marked = false;
  while (std::chrono::steady_clock::now() < throttle_end) {
    std::this_thread::sleep_for(250ms);
    highest = std::max(highest, resident_kib(host_pid));
    if (!marked && throttle_end - std::chrono::steady_clock::now() <= 10s) {
      seq_ten_before_end = viewer->picture_seq.load();
      marked = true;
    }
    ASSERT_TRUE(viewer->viewer_connected.load()) << viewer->viewer_status.get();
  }
  pictures_last_ten = viewer->picture_seq.load() - seq_ten_before_end;
  relay_.set_forward_rate(0);

  EXPECT_GT(viewer->picture_seq.load(), pictures_at_start) << "keine Bilder waehrend der Drosselung";
  EXPECT_GT(pictures_last_ten, 0u) << "die Sitzung steht in den letzten 10 s der Drosselung";
  EXPECT_LE(highest, before + kThrottledGrowthKiB)
      << "VmRSS des Hosts: vorher " << before << " KiB, hoechstens " << highest << " KiB";
  EXPECT_TRUE(viewer->viewer_connected.load());
  EXPECT_TRUE(pictures_advance(viewer, 10)) << "nach der Drosselung kommen keine Bilder";
}

constexpr std::size_t kLongerThanControl = 200;
// The host counts the path lost after more than 3 s without a datagram, checked once per 1 s probe
// round on a direct path: 3 to 4 s after the last datagram, and the peer's probes and answers arrive
// about every half second. Half a second on top for a loaded machine.
constexpr auto kFallbackBound = 4500ms;

TEST_F(RemoteRoad, BlackHoledDirectPathFallsBackToTheRelayAndReturns) {
  // Each end learns the other only as the proxy: its STUN answer names the proxy's port that faces
  // the other end, and no local-interface candidate is offered.
  UdpProxy proxy(0, 0);  // left: the host, right: the viewer
  ASSERT_TRUE(proxy.ok());
  StunResponder host_stun({.reported_port = proxy.right_facing_port()});
  StunResponder viewer_stun({.reported_port = proxy.left_facing_port()});
  ASSERT_TRUE(host_stun.ok() && viewer_stun.ok());
  env_.set("TN_STUN", viewer_stun.address());
  env_.set("TN_LOKAL_PROBE", "keine");
  start_host({{"TN_STUN", host_stun.address()}, {"TN_LOKAL_PROBE", "keine"}});
  auto moving = animate(host_x_->display());
  connect_viewer();
  ASSERT_TRUE(eventually([&] { return host_stun.last_source_port() != 0 && viewer_stun.last_source_port() != 0; }));
  proxy.set_targets(host_stun.last_source_port(), viewer_stun.last_source_port());
  ASSERT_TRUE(eventually([&] { return viewer->direct_active.load(); }, 20s)) << "kein direkter Weg";
  ASSERT_TRUE(eventually([&] { return viewer->direct_datagrams.load() > 20; }));
  const auto direct_link = host_relay_connection();
  ASSERT_TRUE(direct_link);
  {
    // While direct, the host's relay link carries no pictures.
    const std::size_t from = relay_.records().size();
    ASSERT_TRUE(pictures_advance(viewer, 10));
    const auto records = relay_.records();
    for (std::size_t i = from; i < records.size(); ++i) {
      if (records[i].connection == *direct_link && records[i].kind == RelayRecord::Kind::Binary) {
        EXPECT_LE(records[i].data.size(), kLongerThanControl) << "ein Bild ueber das Relay trotz direktem Weg";
      }
    }
  }

  proxy.set_black_hole(true);
  const auto holed_at = std::chrono::steady_clock::now();
  const std::size_t relay_records = relay_.records().size();
  const auto host_link = host_relay_connection();
  ASSERT_TRUE(host_link);
  // Pictures come over the relay again: binary messages of the host's link longer than its cursor,
  // pong and status messages (a moving bar and counter code to a few hundred bytes).
  ASSERT_TRUE(relay_.wait_for(
      [&](const std::vector<RelayRecord>& records) {
        for (std::size_t i = relay_records; i < records.size(); ++i) {
          if (records[i].connection == *host_link && records[i].kind == RelayRecord::Kind::Binary &&
              records[i].data.size() > kLongerThanControl) {
            return true;
          }
        }
        return false;
      },
      10s));
  const auto fallback = std::chrono::steady_clock::now() - holed_at;
  EXPECT_LE(fallback, kFallbackBound) << std::chrono::duration_cast<std::chrono::milliseconds>(fallback).count() << " ms";
  EXPECT_TRUE(pictures_advance(viewer, 5)) << "ueber das Relay kommen keine Bilder";

  proxy.set_black_hole(false);
  const std::uint64_t direct_before = viewer->direct_datagrams.load();
  EXPECT_TRUE(eventually([&] { return viewer->direct_active.load() && viewer->direct_datagrams.load() > direct_before + 20; },
                         20s))
      << "der direkte Weg kommt nicht zurueck";
  EXPECT_TRUE(pictures_advance(viewer, 5));
}

}  // namespace
}  // namespace wl::test
