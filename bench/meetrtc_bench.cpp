// The meeting RTC session: latency of a camera access unit from `camera_units` to the peer's `Bild`
// beside plain UDP datagrams of the same size on loopback, the loop's CPU per Mbit/s of screen video, and its
// CPU per packet with screen, camera and audio both ways beside plain UDP of as many datagrams, and our send
// estimate behind a 1 Mbit/s link beside headless Chromium's availableOutgoingBitrate behind the same link.
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/env.h"
#include "meetrtc/rtc_session.h"
#include "support/browser/browser.h"
#include "support/browser/meet_link.h"
#include "support/meetserver/meet_server.h"
#include "support/udpproxy/udp_proxy.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kUnitSize = 12'000;
constexpr int kUnits = 200;

struct Pair {
  wl::RtcSession a, b;
  bool ok = false;
};

// Waits for `done`, draining nothing else; false after `limit`.
template <class Fn>
bool wait_until(Fn&& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100us);
  }
  return done();
}

bool connected(wl::RtcSession& s) {
  while (auto e = s.next_media_event())
    if (std::holds_alternative<wl::media_event::Verbunden>(*e)) return true;
  return false;
}

Pair connected_pair() {
  wl::env_set("TN_MEET_KANDIDAT", "127.0.0.1");
  Pair p;
  auto a = wl::start_rtc_session(std::nullopt);
  auto b = wl::start_rtc_session(std::nullopt);
  if (!a || !b) return p;
  p.a = std::move(*a);
  p.b = std::move(*b);
  p.b.send_sdp(wl::sdp_message::Angebot{p.a.offer});
  std::optional<std::string> answer;
  if (!wait_until([&] { return (answer = p.b.take_answer()).has_value(); }, 10s)) return p;
  p.a.send_sdp(wl::sdp_message::Antwort{*answer});
  bool ca = false, cb = false;
  p.ok = wait_until([&] { return (ca = ca || connected(p.a)) && (cb = cb || connected(p.b)); }, 10s);
  return p;
}

wl::Bytes unit(std::uint32_t n) {
  wl::Bytes u{0, 0, 0, 1, 0x41};
  u.resize(kUnitSize, static_cast<std::uint8_t>(n | 1));
  return u;
}

void report_percentiles(benchmark::State& state, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void UnitToPeerBild(benchmark::State& state) {
  Pair p = connected_pair();
  if (!p.ok) return state.SkipWithError("keine Verbindung");
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (int i = 0; i < kUnits; ++i) {
      const auto sent = Clock::now();
      p.a.send_camera_unit(unit(static_cast<std::uint32_t>(i)));
      const bool got = wait_until([&] {
        while (auto e = p.b.next_media_event())
          if (std::holds_alternative<wl::media_event::Bild>(*e)) return true;
        return false;
      }, 2s);
      if (got) micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
  }
  if (micros.empty()) return state.SkipWithError("kein Bild");
  report_percentiles(state, micros);
}
BENCHMARK(UnitToPeerBild)->Iterations(1)->Unit(benchmark::kMillisecond);

// A sending and a receiving UDP socket on loopback; `to` is the receiver's address.
struct UdpPair {
  UdpPair() {
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof to);
    socklen_t size = sizeof to;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&to), &size);
  }
  ~UdpPair() {
    ::close(tx);
    ::close(rx);
  }
  UdpPair(const UdpPair&) = delete;
  UdpPair& operator=(const UdpPair&) = delete;
  int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
};

void PlainUdpSameBytes(benchmark::State& state) {
  UdpPair pair;
  const int tx = pair.tx, rx = pair.rx;
  sockaddr_in a = pair.to;
  std::vector<std::uint8_t> datagram(1200), buffer(2000);
  const int per_unit = static_cast<int>((kUnitSize + 1199) / 1200);
  std::vector<double> micros;
  for (auto _ : state) {
    for (int i = 0; i < kUnits; ++i) {
      const auto sent = Clock::now();
      for (int k = 0; k < per_unit; ++k)
        ::sendto(tx, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      for (int k = 0; k < per_unit; ++k) ::recv(rx, buffer.data(), buffer.size(), 0);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
  }
  report_percentiles(state, micros);
}
BENCHMARK(PlainUdpSameBytes)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the all-media run sent, for the plain UDP run beside it.
struct MediaRun {
  std::uint64_t datagrams = 0;
  std::uint64_t mean_bytes = 0;
};
MediaRun last_media_run;

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// 3 Mbit/s of screen units (25 KB at 15 a second) one way, for three seconds; both loops' CPU counts.
void ScreenThreeMbitCpu(benchmark::State& state) {
  Pair p = connected_pair();
  if (!p.ok) return state.SkipWithError("keine Verbindung");
  std::uint64_t received = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_start = process_cpu_seconds();
    const auto start = Clock::now();
    auto next = start;
    wl::Bytes big{0, 0, 0, 1, 0x41};
    big.resize(25'000, 0x55);
    while (Clock::now() - start < 3s) {
      p.a.send_screen_unit(big);
      next += 66'667us;
      while (Clock::now() < next) {
        while (auto e = p.b.next_media_event()) received += std::holds_alternative<wl::media_event::Bild>(*e);
        std::this_thread::sleep_for(1ms);
      }
    }
    cpu = process_cpu_seconds() - cpu_start;
  }
  const auto stats = p.a.copy_stats();
  const double mbit = static_cast<double>(stats.bytes_sent) * 8 / 3e6;
  state.counters["mbit_per_s"] = mbit;
  state.counters["cpu_percent_per_mbit"] = mbit > 0 ? cpu / 3 * 100 / mbit : 0;
  state.counters["units_received"] = static_cast<double>(received);
}
BENCHMARK(ScreenThreeMbitCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

// A network namespace of this process's own with only loopback up, so that the kernel's UDP counters count
// this benchmark's datagrams alone. False when that is not allowed (not root).
bool own_loopback_namespace() {
  static const bool entered = [] {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
  }();
  return entered;
}

// The namespace's UDP OutDatagrams from /proc/net/snmp.
std::uint64_t udp_datagrams_sent() {
  std::ifstream snmp("/proc/net/snmp");
  std::string header, values;
  while (std::getline(snmp, header) && std::getline(snmp, values)) {
    if (header.rfind("Udp:", 0) != 0) continue;
    std::istringstream names(header), numbers(values);
    std::string name, number;
    while (names >> name && numbers >> number)
      if (name == "OutDatagrams") return std::stoull(number);
  }
  return 0;
}

// Screen 3 Mbit/s (25 KB units), camera (4 KB units, both 15 a second) and audio (a 440 Hz frame every
// 20 ms) from both sessions for three seconds; CPU of the whole process per datagram sent.
void AllMediaBothWaysCpuPerPacket(benchmark::State& state) {
  if (!own_loopback_namespace()) return state.SkipWithError("kein eigener Netz-Namensraum (nicht root)");
  Pair p = connected_pair();
  if (!p.ok) return state.SkipWithError("keine Verbindung");
  wl::Bytes screen{0, 0, 0, 1, 0x41}, camera{0, 0, 0, 1, 0x41};
  screen.resize(25'000, 0x55);
  camera.resize(4'000, 0x66);
  std::vector<std::int16_t> audio(960);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
  double cpu = 0;
  std::uint64_t datagrams = 0, bytes = 0;
  for (auto _ : state) {
    const std::uint64_t datagrams_start = udp_datagrams_sent();
    const auto before_a = p.a.copy_stats(), before_b = p.b.copy_stats();
    const double cpu_start = process_cpu_seconds();
    const auto start = Clock::now();
    auto next_video = start, next_audio = start;
    while (Clock::now() - start < 3s) {
      const auto now = Clock::now();
      if (now >= next_video) {
        for (auto* s : {&p.a, &p.b}) {
          s->send_screen_unit(screen);
          s->send_camera_unit(camera);
        }
        next_video += 66'667us;
      }
      if (now >= next_audio) {
        for (auto* s : {&p.a, &p.b}) s->send_audio_frame(audio);
        next_audio += 20ms;
      }
      for (auto* s : {&p.a, &p.b})
        while (s->next_media_event()) {
        }
      std::this_thread::sleep_until(std::min(next_video, next_audio));
    }
    cpu = process_cpu_seconds() - cpu_start;
    datagrams = udp_datagrams_sent() - datagrams_start;
    bytes = p.a.copy_stats().bytes_sent - before_a.bytes_sent + p.b.copy_stats().bytes_sent - before_b.bytes_sent;
  }
  state.counters["packets_per_s"] = static_cast<double>(datagrams) / 3;
  state.counters["mbit_per_s"] = static_cast<double>(bytes) * 8 / 3e6;
  state.counters["cpu_percent"] = cpu / 3 * 100;
  state.counters["cpu_us_per_packet"] = datagrams ? cpu * 1e6 / static_cast<double>(datagrams) : 0;
  state.counters["cpu_percent_per_kpacket_s"] = datagrams ? cpu / 3 * 100 / (static_cast<double>(datagrams) / 3e3) : 0;
  last_media_run = {datagrams, datagrams ? bytes / datagrams : 0};
}
BENCHMARK(AllMediaBothWaysCpuPerPacket)->Iterations(1)->Unit(benchmark::kMillisecond);

// As many datagrams of the same mean size as the run above sent, through one plain UDP socket pair at the
// same pace (in 15 bursts a second), each received; the process CPU per datagram.
void PlainUdpSameDatagramsCpuPerPacket(benchmark::State& state) {
  if (last_media_run.datagrams == 0) return state.SkipWithError("AllMediaBothWaysCpuPerPacket lief nicht");
  UdpPair pair;
  const int tx = pair.tx, rx = pair.rx;
  sockaddr_in a = pair.to;
  std::vector<std::uint8_t> datagram(std::max<std::uint64_t>(last_media_run.mean_bytes, 1)), buffer(65'536);
  const std::uint64_t bursts = 45, per_burst = (last_media_run.datagrams + bursts - 1) / bursts;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_start = process_cpu_seconds();
    auto next = Clock::now();
    for (std::uint64_t b = 0; b < bursts; ++b) {
      for (std::uint64_t k = 0; k < per_burst; ++k) {
        ::sendto(tx, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::recv(rx, buffer.data(), buffer.size(), 0);
      }
      next += 66'667us;
      std::this_thread::sleep_until(next);
    }
    cpu = process_cpu_seconds() - cpu_start;
  }
  const double datagrams = static_cast<double>(bursts * per_burst);
  state.counters["packets_per_s"] = datagrams / 3;
  state.counters["cpu_percent"] = cpu / 3 * 100;
  state.counters["cpu_us_per_packet"] = cpu * 1e6 / datagrams;
  state.counters["cpu_percent_per_kpacket_s"] = cpu / 3 * 100 / (datagrams / 3e3);
}
BENCHMARK(PlainUdpSameDatagramsCpuPerPacket)->Iterations(1)->Unit(benchmark::kMillisecond);

std::uint16_t candidate_port(const std::string& sdp) {
  std::smatch m;
  if (!std::regex_search(sdp, m, std::regex("a=candidate:\\S+ 1 udp \\d+ 127\\.0\\.0\\.1 (\\d+) "))) return 0;
  return static_cast<std::uint16_t>(std::stoi(m[1]));
}

// The SDP with its loopback candidate's port replaced, so that the other side sends through the proxy.
std::string via(std::string sdp, std::uint16_t port) {
  const std::string from = " 127.0.0.1 " + std::to_string(candidate_port(sdp)) + " ";
  const std::string to = " 127.0.0.1 " + std::to_string(port) + " ";
  for (auto at = sdp.find(from); at != std::string::npos; at = sdp.find(from, at + to.size())) sdp.replace(at, from.size(), to);
  return sdp;
}

// Settling time (first moment from which the estimate stays at or below 1.1 Mbit/s, within 1.15) and the
// highest value above 1 Mbit/s after it, of estimates sampled from the moment the limit went on.
struct Settling {
  double settle_s = -1;
  double overshoot_bps = 0;
  double last_bps = 0;
};
Settling settling(const std::vector<std::pair<double, double>>& samples) {
  Settling out;
  std::optional<double> settled;
  for (const auto& [t, e] : samples) {
    if (e <= 1'100'000 && !settled) settled = t;
    if (e > 1'150'000) settled.reset();
    out.last_bps = e;
  }
  if (!settled) return out;
  out.settle_s = *settled;
  for (const auto& [t, e] : samples)
    if (t >= *settled) out.overshoot_bps = std::max(out.overshoot_bps, e - 1'000'000);
  return out;
}

// Our session and headless Chromium through the loopback proxy: two seconds unlimited, then 1 Mbit/s for
// twelve. We send about 2 Mbit/s of screen units; Chromium sends its fake camera (as H.264, which our
// stack takes and gives feedback on) and microphone.
void EstimatorsBehindOneMegabitBesideChromium(benchmark::State& state) {
  if (wl::test::Browser::program().empty()) return state.SkipWithError("Chromium ist nicht installiert");
  if (!own_loopback_namespace()) return state.SkipWithError("kein eigener Netz-Namensraum (nicht root)");
  wl::env_set("TN_MEET_KANDIDAT", "127.0.0.1");
  auto started = wl::start_rtc_session(std::nullopt);
  if (!started) return state.SkipWithError("keine RTC-Sitzung");
  wl::RtcSession ours = std::move(*started);
  wl::test::MeetServer server;
  server.serve_file("/page.html", WL_BROWSER_PAGE, "text/html; charset=utf-8");
  wl::test::MeetLink link(server.port(), "rtc", "wir");
  wl::test::UdpProxy proxy(0, 0);
  if (!link.ok() || !proxy.ok() || !link.wait_message("welcome", 20s)) return state.SkipWithError("kein Testserver");
  link.send({{"t", "offer"}, {"sdp", wl::test::h264_first(via(ours.offer, proxy.right_facing_port()))}});
  wl::test::Browser browser(server.base() + "/page.html?room=rtc&role=answer");
  auto answer = link.wait_message("answer", 60s);
  if (!answer) return state.SkipWithError("keine Antwort von Chromium");
  const std::string sdp = (*answer)["sdp"].get<std::string>();
  proxy.set_targets(candidate_port(ours.offer), candidate_port(sdp));
  ours.send_sdp(wl::sdp_message::Antwort{via(sdp, proxy.left_facing_port())});
  if (!wait_until([&] { return connected(ours); }, 60s)) return state.SkipWithError("keine Verbindung zu Chromium");
  Settling our_settling, chromium_settling;
  for (auto _ : state) {
    std::vector<std::pair<double, double>> our_samples, chromium_samples;
    const auto start = Clock::now();
    auto next_sample = start;
    bool limited = false;
    double chromium_bps = 0;
    for (auto next = start; Clock::now() - start < 14s; next += 33'333us) {
      if (!limited && Clock::now() - start >= 2s) {
        proxy.set_shaping({.rate_bps = 1'000'000});
        limited = true;
      }
      wl::Bytes unit{0, 0, 0, 1, 0x41};
      unit.resize(8000, 0x5A);
      ours.send_screen_unit(std::move(unit));
      while (ours.next_media_event()) {
      }
      if (auto r = link.latest("stats")) chromium_bps = wl::test::available_outgoing_bitrate(*r);
      if (limited && Clock::now() >= next_sample) {
        const double t = std::chrono::duration<double>(Clock::now() - start).count() - 2;
        our_samples.emplace_back(t, static_cast<double>(ours.copy_stats().send_estimate));
        chromium_samples.emplace_back(t, chromium_bps);
        next_sample += 100ms;
      }
      std::this_thread::sleep_until(next + 33'333us);
    }
    our_settling = settling(our_samples);
    chromium_settling = settling(chromium_samples);
  }
  ours.stop_flag->store(true);
  state.counters["ours_settle_s"] = our_settling.settle_s;
  state.counters["ours_overshoot_bps"] = our_settling.overshoot_bps;
  state.counters["ours_last_bps"] = our_settling.last_bps;
  state.counters["chromium_settle_s"] = chromium_settling.settle_s;
  state.counters["chromium_overshoot_bps"] = chromium_settling.overshoot_bps;
  state.counters["chromium_last_bps"] = chromium_settling.last_bps;
}
BENCHMARK(EstimatorsBehindOneMegabitBesideChromium)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
