// meeting_latency_bench: latency through the test meeting server's SFU on loopback, in one room each: two of
// our engines, two headless Chromium pages (the reference), and one engine with one page. Each side sends a
// 640x360 picture at 15/s and audio; every half second a marker block in the picture's corner turns white or
// black and a 440 Hz burst starts after silence. Glass to glass: from the changed picture's hand-over to the
// encoder (the page: requestFrame of its canvas) to the first decoded picture (the page: presented frame)
// showing it. Mouth to ear: from the burst's first 20 ms frame handed to the engine (the page: its gain set)
// to the first decoded frame holding it (the page: the first loud quantum after its jitter buffer). Both
// sides stamp on the system clock. Also kbit/s and CPU per participant. Chromium's rows need root (a network
// namespace with only loopback). Not a timed test; run it from <build>/bench:
//   meeting_latency_bench [--quick]
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "meeting/wait_until.h"
#include "base/env.h"
#include "main/meet_media_client.h"
#include "meetrtc/meeting_session.h"
#include "meetvideo/meeting_encoder.h"
#include "meetvideo/test_pattern.h"
#include "session/bench_table.h"
#include "session/process_usage.h"
#include "support/browser/browser.h"
#include "support/meetserver/meet_server.h"

namespace {

using namespace std::chrono_literals;
using wl::RoleClock;
using wl::bench::BenchRow;
using wl::bench::fixed;

constexpr std::uint32_t kWidth = 640, kHeight = 360;
constexpr auto kEventSpacing = 500ms;
constexpr auto kBurstLength = 200ms;
// The marker: the top left quarter of the width and third of the height, read back from its inside, clear
// of the edges where the codec blurs it into the bars.
constexpr std::uint32_t kMarkerWidth = kWidth / 4, kMarkerHeight = kHeight / 3;
constexpr double kLoudRms = 2000;  // the burst's sine has amplitude 12000 (RMS about 8500); silence decodes near 0

// Milliseconds since the epoch, high resolution: the pages stamp with performance.timeOrigin + now() on
// the same clock, so stamps of our engines and of Chromium pair up.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Stamp {
  bool on;
  double ms;
};

// What one side sent and saw, from an engine or a page.
struct Marks {
  std::vector<Stamp> marker_sent, marker_seen, burst_sent, burst_heard;
};

double rms(const std::vector<std::int16_t>& pcm) {
  if (pcm.empty()) return 0;
  double sum = 0;
  for (const std::int16_t s : pcm) sum += double(s) * double(s);
  return std::sqrt(sum / double(pcm.size()));
}

// Mean brightness (0..255) inside the marker of an RGBA picture of any size (a page may send it scaled
// down); -1 without a picture.
double marker_brightness(const wl::PeerPicture& picture) {
  const std::uint32_t w = picture.width / 4, h = picture.height / 3;
  if (w < 8 || h < 8 || picture.rgba.size() < std::size_t(picture.width) * picture.height * 4) return -1;
  double sum = 0;
  std::uint64_t count = 0;
  for (std::uint32_t y = h / 5; y < h - h / 5; ++y)
    for (std::uint32_t x = w / 5; x < w - w / 5; ++x) {
      const std::uint8_t* p = &picture.rgba[(std::size_t(y) * picture.width + x) * 4];
      sum += (p[0] + p[1] + p[2]) / 3.0;
      ++count;
    }
  return sum / double(count);
}

// One engine participant: signalling client, RTC session and encoder as the headless roles use them, its
// media loop on a thread of its own, rounds 1 ms apart.
class Participant {
 public:
  Participant(const wl::test::MeetServer& server, const std::string& room, const std::string& name) {
    auto signalling = wl::spawn_signalling_thread(server.base(), room, "pw", name, "", false);
    auto rtc = wl::start_rtc_session(std::nullopt);
    auto encoder = wl::open_meeting_encoder(kWidth, kHeight, 15, 600'000);
    if (!signalling || !rtc || !encoder) {
      why_ = !signalling ? signalling.error().text : !rtc ? rtc.error().text : encoder.error().text;
      return;
    }
    client_.emplace(wl::MediaClient{std::move(*signalling), std::move(*rtc)});
    encoder_ = std::move(*encoder);
    hooks_.published = {{client_->rtc.audio_mid, false}, {client_->rtc.camera_mid, false}};
    hooks_.on_media_event = [this](wl::MediaEvent& event) { take(event); };
    hooks_.send_work = [this] { send_due(); };
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        wl::media_client_round(*client_, hooks_);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~Participant() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (!client_) return;
    client_->rtc.stop_flag->store(true);
    const auto end = RoleClock::now() + 10s;
    while (!ended_ && RoleClock::now() < end) {
      for (auto& event : wl::drain_media_events(client_->rtc)) take(event);
      std::this_thread::sleep_for(1ms);
    }
  }
  Participant(const Participant&) = delete;
  Participant& operator=(const Participant&) = delete;

  bool ok() const { return client_.has_value(); }
  const std::string& why() const { return why_; }
  std::uint64_t pictures() const { return pictures_.load(); }
  std::uint64_t tone_frames() const { return tone_frames_.load(); }
  wl::MediaStats stats() const { return wl::read_media_stats(client_->rtc); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  Marks marks;  // read only after stop()

 private:
  void take(wl::MediaEvent& event) {
    const double now = now_ms();
    if (std::get_if<wl::media_event::Ende>(&event)) ended_ = true;
    if (auto* tone = std::get_if<wl::media_event::Ton>(&event)) {
      ++tone_frames_;
      const bool loud = rms(tone->pcm) > kLoudRms;
      if (loud != heard_loud_) marks.burst_heard.push_back({loud, now});
      heard_loud_ = loud;
      return;
    }
    auto* picture = std::get_if<wl::media_event::Bild>(&event);
    if (!picture || picture->bildschirm) return;
    const auto before = decoders_.total_pictures;
    wl::decode_peer_frame(decoders_, picture->peer, picture->data);
    if (decoders_.total_pictures == before) return;
    ++pictures_;
    const auto found = decoders_.pictures.find(picture->peer);
    if (found == decoders_.pictures.end()) return;
    const double brightness = marker_brightness(found->second);
    if (brightness < 0) return;
    const bool white = brightness > 128;
    if (!seen_any_ || white != seen_white_) marks.marker_seen.push_back({white, now_ms()});
    seen_any_ = true;
    seen_white_ = white;
  }

  void send_due() {
    const auto now = RoleClock::now();
    // One event every half second: the marker flips, and a burst starts; both are stamped as they leave
    // for the engine.
    const bool flip = now >= next_event_;
    if (flip) {
      next_event_ += kEventSpacing;
      marker_white_ = !marker_white_;
      burst_until_ = now + kBurstLength;
      burst_started_ = false;
    }
    while (now >= next_audio_) {
      const bool loud = next_audio_ < burst_until_;
      std::vector<std::int16_t> frame(960, 0);
      if (loud) frame = wl::test_tone_frame(phase_);
      if (loud && !burst_started_) {
        marks.burst_sent.push_back({true, now_ms()});
        burst_started_ = true;
      }
      wl::send_test_message(client_->rtc, wl::test_message::Audio{std::move(frame)});
      next_audio_ += 20ms;
    }
    if (now < next_video_ && !flip) return;
    next_video_ = now + 66'667us;
    wl::Bytes rgb = wl::next_test_pattern(pattern_);
    const std::uint8_t level = marker_white_ ? 255 : 0;
    for (std::uint32_t y = 0; y < kMarkerHeight; ++y)
      std::fill_n(&rgb[std::size_t(y) * kWidth * 3], kMarkerWidth * 3, level);
    if (flip) marks.marker_sent.push_back({marker_white_, now_ms()});
    if (auto unit = wl::encode_rgb_frame(encoder_, rgb); unit && !unit->empty())
      wl::send_test_message(client_->rtc, wl::test_message::Camera{std::move(*unit)});
  }

  std::optional<wl::MediaClient> client_;
  std::string why_;
  wl::MediaRoleHooks hooks_;
  wl::MeetingEncoder encoder_;
  wl::PeerDecoders decoders_ = wl::new_peer_decoders();
  wl::TestPattern pattern_{kWidth, kHeight, 0};
  float phase_ = 0;
  RoleClock::time_point next_audio_ = RoleClock::now(), next_video_ = next_audio_, next_event_ = next_audio_ + 1s;
  RoleClock::time_point burst_until_{};
  bool burst_started_ = false, marker_white_ = false;
  bool heard_loud_ = false, seen_any_ = false, seen_white_ = false, ended_ = false;
  std::atomic<std::uint64_t> pictures_{0}, tone_frames_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Each change sent inside [from, to) paired with the first change to the same state seen after it and
// before the next change sent; milliseconds. Changes seen for none (lost, or the first picture) are skipped.
std::vector<double> delays(const std::vector<Stamp>& sent, const std::vector<Stamp>& seen, double from, double to) {
  std::vector<double> out;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].ms < from || sent[i].ms >= to) continue;
    const double until = i + 1 < sent.size() ? sent[i + 1].ms : 1e300;
    for (const Stamp& s : seen)
      if (s.on == sent[i].on && s.ms >= sent[i].ms && s.ms < until) {
        out.push_back(s.ms - sent[i].ms);
        break;
      }
  }
  return out;
}

std::size_t sent_between(const std::vector<Stamp>& sent, double from, double to) {
  return std::size_t(std::count_if(sent.begin(), sent.end(), [&](const Stamp& s) { return s.ms >= from && s.ms < to; }));
}

// The delays of both directions between two sides, over the window.
struct Directions {
  std::vector<double> ms;
  std::size_t events = 0;
};
// `sent` of each sender paired with `seen` of the receiver beside it.
Directions between(std::vector<Stamp> Marks::*sent, std::vector<Stamp> Marks::*seen,
                   const std::vector<const Marks*>& senders, const std::vector<const Marks*>& receivers, double from,
                   double to) {
  Directions d;
  for (std::size_t i = 0; i < senders.size(); ++i) {
    auto part = delays(senders[i]->*sent, receivers[i]->*seen, from, to);
    d.ms.insert(d.ms.end(), part.begin(), part.end());
    d.events += sent_between(senders[i]->*sent, from, to);
  }
  return d;
}
Directions glass_between(const std::vector<const Marks*>& senders, const std::vector<const Marks*>& receivers,
                         double from, double to) {
  return between(&Marks::marker_sent, &Marks::marker_seen, senders, receivers, from, to);
}
Directions mouth_between(const std::vector<const Marks*>& senders, const std::vector<const Marks*>& receivers,
                         double from, double to) {
  return between(&Marks::burst_sent, &Marks::burst_heard, senders, receivers, from, to);
}

using wl::bench::wait_until;

std::string row_name(const std::string& pair, const std::string& what) { return "meeting via the SFU, " + pair + ": " + what; }
const char* const kGlass = "glass-to-glass 640x360 camera (p50 / p95)";
const char* const kMouth = "mouth-to-ear tone burst (p50 / p95)";
const char* const kRate = "kbit/s per participant (sent / received)";
const char* const kCpu = "CPU per participant (100 % = one core)";

BenchRow latency_row(const std::string& name, const Directions& d, const std::string& how) {
  if (d.ms.empty()) return wl::bench::failed_row(name, wl::fail("kein Ereignis kam an"));
  const double p50 = wl::bench::quantile(d.ms, 0.5), p95 = wl::bench::quantile(d.ms, 0.95);
  return BenchRow{name, fixed(p50, 1) + " / " + fixed(p95, 1) + " ms", "-", "-",
                  std::to_string(d.ms.size()) + " of " + std::to_string(d.events) + " events, max " +
                      fixed(*std::max_element(d.ms.begin(), d.ms.end()), 1) + " ms; " + how};
}

void fail_rows(const std::string& pair, const std::vector<const char*>& whats, const std::string& why,
               std::vector<BenchRow>& out) {
  for (const char* what : whats) out.push_back(wl::bench::failed_row(row_name(pair, what), wl::fail(why)));
}

const std::string kEngineStamps = "stamped at the encoder / engine hand-over and at the decoded picture / frame, "
                                  "media loop rounds 1 ms apart";
const std::string kPageStamps = "the page stamps at requestFrame / gain change and at the presented frame / loud worklet quantum "
                                "(after Chromium's jitter buffer)";

// The threads of this process now (before the participants start: the main thread and the test server's).
std::vector<std::string> own_threads() {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) out.push_back(entry.path().filename().string());
  return out;
}

// CPU seconds of these threads of this process.
double threads_cpu_seconds(const std::vector<std::string>& threads) {
  double ticks = 0;
  for (const auto& tid : threads) {
    std::string line;
    std::getline(std::ifstream("/proc/self/task/" + tid + "/stat"), line);
    if (auto t = wl::bench::cpu_ticks_of_stat(line)) ticks += double(*t);
  }
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

void engine_rows(wl::test::MeetServer& server, const std::vector<std::string>& server_threads, std::chrono::seconds window,
                 std::vector<BenchRow>& out) {
  const std::string pair = "engine <-> engine";
  Participant a(server, "latenz-ee", "Wendloop A"), b(server, "latenz-ee", "Wendloop B");
  if (!a.ok() || !b.ok()) return fail_rows(pair, {kGlass, kMouth, kRate, kCpu}, "Teilnehmer startet nicht: " + a.why() + b.why(), out);
  if (!wait_until([&] { return a.pictures() > 15 && b.pictures() > 15 && a.tone_frames() > 50 && b.tone_frames() > 50; }, 60s))
    return fail_rows(pair, {kGlass, kMouth, kRate, kCpu}, "keine Medien durch die SFU", out);
  std::this_thread::sleep_for(2s);
  const auto cpu = wl::bench::CpuWindow::start(::getpid());
  const double server_before = threads_cpu_seconds(server_threads);
  const auto stats_a = a.stats(), stats_b = b.stats();
  const double from = now_ms();
  std::this_thread::sleep_for(window);
  const double to = now_ms();
  const auto use = cpu ? cpu->read() : wl::Result<wl::bench::CpuUse>(cpu.error());
  const double server_cpu = threads_cpu_seconds(server_threads) - server_before;
  const auto end_a = a.stats(), end_b = b.stats();
  // The last changes need time to arrive before the threads stop.
  std::this_thread::sleep_for(1s);
  a.stop();
  b.stop();
  const double seconds = (to - from) / 1000;
  const std::string both = "both directions, " + kEngineStamps;
  out.push_back(latency_row(row_name(pair, kGlass), glass_between({&a.marks, &b.marks}, {&b.marks, &a.marks}, from, to), both));
  out.push_back(latency_row(row_name(pair, kMouth), mouth_between({&a.marks, &b.marks}, {&b.marks, &a.marks}, from, to), both));

  const auto kbit = [&](std::uint64_t bytes) { return double(bytes) * 8 / 1000 / seconds; };
  const double sent = (kbit(end_a.bytes_sent - stats_a.bytes_sent) + kbit(end_b.bytes_sent - stats_b.bytes_sent)) / 2;
  const double received = (kbit(end_a.bytes_received - stats_a.bytes_received) + kbit(end_b.bytes_received - stats_b.bytes_received)) / 2;
  out.push_back(BenchRow{row_name(pair, kRate), fixed(sent, 0) + " / " + fixed(received, 0), "-", "-",
                         fixed(seconds, 0) + " s, mean of the two; camera 15/s at a 600 kbit/s target + audio"});
  if (use)
    out.push_back(BenchRow{row_name(pair, kCpu), fixed((use->cpu_seconds - server_cpu) / use->wall_seconds * 100 / 2, 1) + " %",
                           "-", "-",
                           fixed(seconds, 0) + " s, half the process less the test server's threads (" +
                               fixed(server_cpu / use->wall_seconds * 100, 1) + " %): both engines in it, each drawing, "
                               "encoding, sending, receiving and decoding"});
  else
    out.push_back(wl::bench::failed_row(row_name(pair, kCpu), use.error()));
}

// --- Chromium pages ---

std::vector<Stamp> stamps(const nlohmann::json& list) {
  std::vector<Stamp> out;
  if (!list.is_array()) return out;
  for (const auto& item : list)
    if (item.is_object()) out.push_back({item.value("on", false), item.value("at", 0.0)});
  return out;
}

struct PageReport {
  Marks marks;
  double at = 0;
  double bytes_sent = 0, bytes_received = 0;
};

PageReport page_report(const nlohmann::json& j) {
  PageReport r;
  r.marks = Marks{stamps(j["markerSent"]), stamps(j["markerSeen"]), stamps(j["burstSent"]), stamps(j["burstHeard"])};
  r.at = j.value("at", 0.0);
  if (j.contains("bytes") && j["bytes"].is_object()) {
    r.bytes_sent = j["bytes"].value("sent", 0.0);
    r.bytes_received = j["bytes"].value("received", 0.0);
  }
  return r;
}

// Every page's "latency" reports after the first `skip` messages of that type, by participant, in order.
std::map<std::uint64_t, std::vector<PageReport>> page_reports(const wl::test::MeetServer& server, std::size_t skip) {
  std::map<std::uint64_t, std::vector<PageReport>> out;
  const auto messages = server.messages("latency");
  for (std::size_t i = skip; i < messages.size(); ++i) {
    auto parsed = nlohmann::json::parse(messages[i].text, nullptr, false);
    if (parsed.is_object()) out[messages[i].participant].push_back(page_report(parsed));
  }
  return out;
}

// The transport bytes per second between the reports closest inside [from, to].
std::optional<std::pair<double, double>> page_rates(const std::vector<PageReport>& reports, double from, double to) {
  const PageReport* first = nullptr;
  const PageReport* last = nullptr;
  for (const auto& r : reports) {
    if (r.at < from || r.at > to) continue;
    if (!first) first = &r;
    last = &r;
  }
  if (!first || last == first || last->at - first->at < 1000) return std::nullopt;
  const double seconds = (last->at - first->at) / 1000;
  return std::pair{(last->bytes_sent - first->bytes_sent) * 8 / 1000 / seconds,
                   (last->bytes_received - first->bytes_received) * 8 / 1000 / seconds};
}

// CPU seconds of a process and all its descendants that are alive now.
double tree_cpu_seconds(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line;
    std::getline(std::ifstream(entry.path() / "stat"), line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parent[std::stoi(name)] = ppid;
  }
  double total = 0;
  for (const auto& [pid, up] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p != root) continue;
    if (auto seconds = wl::bench::process_cpu_seconds(pid)) total += *seconds;
  }
  return total;
}

std::string page_link(const wl::test::MeetServer& server, const std::string& room) {
  return server.base() + "/?room=" + room + "&pass=pw&messen=1";
}

bool page_flowing(const std::vector<PageReport>& reports) {
  if (reports.empty()) return false;
  const Marks& m = reports.back().marks;
  return m.marker_seen.size() >= 3 && m.burst_heard.size() >= 3;
}

void chromium_rows(wl::test::MeetServer& server, std::chrono::seconds window, std::vector<BenchRow>& out) {
  const std::string pair = "Chromium <-> Chromium";
  const std::size_t skip = server.messages("latency").size();
  std::vector<std::unique_ptr<wl::test::Browser>> pages;
  for (int i = 0; i < 2; ++i) pages.push_back(std::make_unique<wl::test::Browser>(page_link(server, "latenz-cc")));
  std::map<std::uint64_t, std::vector<PageReport>> reports;
  const bool flowing = wait_until([&] {
    reports = page_reports(server, skip);
    return reports.size() == 2 && page_flowing(reports.begin()->second) && page_flowing(reports.rbegin()->second);
  }, 90s);
  if (!flowing) {
    std::printf("Chromium pages: no media through the SFU\n%s\n", pages[0]->output().substr(0, 3000).c_str());
    return fail_rows(pair, {kGlass, kMouth, kRate, kCpu}, "keine Medien zwischen den Seiten", out);
  }
  std::this_thread::sleep_for(2s);
  const double cpu_before = tree_cpu_seconds(pages[0]->pid()) + tree_cpu_seconds(pages[1]->pid());
  const double from = now_ms();
  std::this_thread::sleep_for(window);
  const double to = now_ms();
  const double cpu = tree_cpu_seconds(pages[0]->pid()) + tree_cpu_seconds(pages[1]->pid()) - cpu_before;
  std::this_thread::sleep_for(1500ms);  // the next reports carry what arrived up to the window's end
  reports = page_reports(server, skip);
  pages.clear();
  if (reports.size() != 2) return fail_rows(pair, {kGlass, kMouth, kRate, kCpu}, "Seitenberichte fehlen", out);
  const Marks& p = reports.begin()->second.back().marks;
  const Marks& q = reports.rbegin()->second.back().marks;
  const std::string both = "both directions, " + kPageStamps;
  out.push_back(latency_row(row_name(pair, kGlass), glass_between({&p, &q}, {&q, &p}, from, to), both));
  out.push_back(latency_row(row_name(pair, kMouth), mouth_between({&p, &q}, {&q, &p}, from, to), both));
  const auto rate_p = page_rates(reports.begin()->second, from, to), rate_q = page_rates(reports.rbegin()->second, from, to);
  if (rate_p && rate_q)
    out.push_back(BenchRow{row_name(pair, kRate), fixed((rate_p->first + rate_q->first) / 2, 0) + " / " +
                                                      fixed((rate_p->second + rate_q->second) / 2, 0), "-", "-",
                           "mean of the two pages; transport bytes from getStats, reports 0.5 s apart; the same pattern on a canvas "
                           "at 15/s and Chromium's own bitrate control"});
  else
    out.push_back(wl::bench::failed_row(row_name(pair, kRate), wl::fail("zu wenige Seitenberichte")));
  const double seconds = (to - from) / 1000;
  out.push_back(BenchRow{row_name(pair, kCpu), fixed(cpu / seconds * 100 / 2, 1) + " %", "-", "-",
                         fixed(seconds, 0) + " s, mean of the two browsers' process trees (each one page, drawing "
                                             "its source, software H.264, no GPU)"});
}

void mixed_rows(wl::test::MeetServer& server, std::chrono::seconds window, std::vector<BenchRow>& out) {
  const std::string to_page = "engine -> Chromium", to_engine = "Chromium -> engine";
  auto fail_all = [&](const std::string& why) {
    fail_rows(to_page, {kGlass, kMouth}, why, out);
    fail_rows(to_engine, {kGlass, kMouth}, why, out);
  };
  const std::size_t skip = server.messages("latency").size();
  Participant engine(server, "latenz-ec", "Wendloop");
  if (!engine.ok()) return fail_all("Teilnehmer startet nicht: " + engine.why());
  auto page = std::make_unique<wl::test::Browser>(page_link(server, "latenz-ec"));
  std::map<std::uint64_t, std::vector<PageReport>> reports;
  const bool flowing = wait_until([&] {
    reports = page_reports(server, skip);
    return reports.size() == 1 && page_flowing(reports.begin()->second) && engine.pictures() > 15 &&
           engine.tone_frames() > 50;
  }, 90s);
  if (!flowing) {
    std::printf("engine and page: no media through the SFU\n%s\n", page->output().substr(0, 3000).c_str());
    return fail_all("keine Medien zwischen Seite und Teilnehmer");
  }
  std::this_thread::sleep_for(2s);
  const double from = now_ms();
  std::this_thread::sleep_for(window);
  const double to = now_ms();
  std::this_thread::sleep_for(1500ms);
  engine.stop();
  reports = page_reports(server, skip);
  page.reset();
  if (reports.size() != 1) return fail_all("Seitenbericht fehlt");
  const Marks& p = reports.begin()->second.back().marks;
  const std::string into_page = "we stamp at the encoder / engine hand-over, the page at the presented frame / loud "
                                "worklet quantum (after Chromium's jitter buffer)";
  out.push_back(latency_row(row_name(to_page, kGlass), glass_between({&engine.marks}, {&p}, from, to), into_page));
  out.push_back(latency_row(row_name(to_page, kMouth), mouth_between({&engine.marks}, {&p}, from, to), into_page));
  const std::string into_engine = "the page stamps at requestFrame / gain change, we at the decoded picture / frame";
  out.push_back(latency_row(row_name(to_engine, kGlass), glass_between({&p}, {&engine.marks}, from, to), into_engine));
  out.push_back(latency_row(row_name(to_engine, kMouth), mouth_between({&p}, {&engine.marks}, from, to), into_engine));
}

}  // namespace

int main(int argc, char** argv) {
  const auto quick = wl::bench::quick_run_argument(argc, argv);
  if (!quick) return 2;
  const std::chrono::seconds window(*quick ? 5 : 30);
  // Chromium only where it reaches nothing but loopback; the server must be made inside the namespace.
  const std::string no_namespace = wl::test::enter_loopback_namespace();
  wl::env_set("TN_MEET_KANDIDAT", "127.0.0.1");
  wl::test::MeetServer server(wl::test::MeetServerOptions{.sfu = true});
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("meeting_latency_bench: %u cores, load %s, %lld s window%s\n", std::thread::hardware_concurrency(),
              load.c_str(), static_cast<long long>(window.count()), *quick ? " (quick run)" : "");
  const auto server_threads = own_threads();
  std::vector<BenchRow> rows;
  engine_rows(server, server_threads, window, rows);
  const std::string why_not = wl::test::Browser::program().empty() ? "Chromium ist nicht installiert"
                              : no_namespace.empty()                 ? ""
                                                                     : "kein Netz-Namensraum nur mit Loopback: " + no_namespace;
  if (why_not.empty()) {
    server.serve_file("/", WL_MEET_PAGE, "text/html; charset=utf-8");
    chromium_rows(server, window, rows);
    mixed_rows(server, window, rows);
  } else {
    fail_rows("Chromium <-> Chromium", {kGlass, kMouth, kRate, kCpu}, why_not, rows);
    fail_rows("engine -> Chromium", {kGlass, kMouth}, why_not, rows);
    fail_rows("Chromium -> engine", {kGlass, kMouth}, why_not, rows);
  }
  std::printf("\n%s", wl::bench::render_table(rows).c_str());
  return 0;
}
