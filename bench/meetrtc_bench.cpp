// The meeting RTC session: latency of a camera access unit from `camera_units` to the peer's `Bild`
// beside plain UDP datagrams of the same size on loopback, the loop's CPU per Mbit/s of screen video, and its
// CPU per packet with screen, camera and audio both ways beside plain UDP of as many datagrams.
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
#include <sstream>
#include <thread>

#include "base/env.h"
#include "meetrtc/rtc_session.h"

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

void PlainUdpSameBytes(benchmark::State& state) {
  const int tx = ::socket(AF_INET, SOCK_DGRAM, 0), rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &size);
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
  ::close(tx);
  ::close(rx);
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
  const int tx = ::socket(AF_INET, SOCK_DGRAM, 0), rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &size);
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
  ::close(tx);
  ::close(rx);
  const double datagrams = static_cast<double>(bursts * per_burst);
  state.counters["packets_per_s"] = datagrams / 3;
  state.counters["cpu_percent"] = cpu / 3 * 100;
  state.counters["cpu_us_per_packet"] = cpu * 1e6 / datagrams;
  state.counters["cpu_percent_per_kpacket_s"] = cpu / 3 * 100 / (datagrams / 3e3);
}
BENCHMARK(PlainUdpSameDatagramsCpuPerPacket)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
