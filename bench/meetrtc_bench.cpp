// The meeting RTC session: latency of a camera access unit from `camera_units` to the peer's `Bild`
// beside plain UDP datagrams of the same size on loopback, and the loop's CPU per Mbit/s of screen video.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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

}  // namespace
