/*
 * Shows how far a host's resident memory moves between the first and the last of a series of
 * sessions. It starts a host, keeps a moving picture painted on its display, lets
 * run_host_memory_soak drive the sessions and turns the two readings into a row. A step that fails
 * ends the measurement with a failed row.
 */
#include "session/memory_soak.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "session/moving_texture.h"
#include "session/screen_load.h"
#include "support/soak/host_memory_soak.h"

namespace wl::bench {

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr double kPaintedPerSecond = 30;
// In KiB like the memory readings, so this is 64 MiB.
constexpr std::int64_t kAllowedGrowthKib = 64 * 1024;

std::string mib(std::uint64_t kib) { return fixed(static_cast<double>(kib) / 1024.0, 1) + " MiB"; }

// Gives the viewer the test relay's address and keeps its home and data directories below the
// world's root, apart from those of the user running the benchmark.
std::map<std::string, std::string> viewer_environment(BenchWorld& world) {
  const auto home = world.root() / "soak-viewer";
  std::filesystem::create_directories(home / "home");
  return {{"TN_RELAY", world.relay().url()},
          {"HOME", (home / "home").string()},
          {"ProgramData", (home / "programdata").string()},
          {"TN_REGISTRY_DIR", (home / "registry").string()}};
}

}  // namespace

BenchRow measure_host_memory(BenchWorld& world, std::uint32_t sessions) {
  std::string name = "host RSS after " + std::to_string(sessions) +
                     " sessions 1920x1080 (honest and tampered alternately) vs after the first";
  auto host = BenchHost::start(world, kWidth, kHeight, SessionPath::direct);
  if (!host) return failed_row(std::move(name), host.error());
  const MovingTexture texture(kWidth, kHeight);
  auto screen = MovingScreen::open((*host)->display(), texture);
  if (!screen) return failed_row(std::move(name), screen.error());
  // Declared after the screen, texture and host, so it is destroyed before them and its callback
  // cannot outlive the screen it paints on.
  PacedLoop paint(kPaintedPerSecond, [&](std::uint64_t k) { (*screen)->show(k); });

  const test::SoakHost soak{&(*host)->process(), &world.relay(), (*host)->id(), kHostPassword,
                            world.wendloop_binary(), viewer_environment(world)};
  // Few pictures per tampered session: the test relay keeps what it forwards.
  const auto figures = test::run_host_memory_soak(soak, {.sessions = sessions, .tampered_pictures = 10});
  if (!figures) return failed_row(std::move(name), figures.error());
  const std::int64_t growth = figures->growth_kib();
  BenchRow row{std::move(name), mib(figures->rss_after_last_kib)};
  row.reference = mib(figures->rss_after_first_kib);
  // The lower bound of 1 avoids a division by zero. 105 MiB after 100 MiB gives 1.05.
  row.ratio = fixed(static_cast<double>(figures->rss_after_last_kib) /
                        static_cast<double>(std::max<std::uint64_t>(figures->rss_after_first_kib, 1)), 2);
  // mib takes an unsigned value, so the sign is written separately: -2048 KiB becomes "-2.0 MiB".
  row.note = "growth " + std::string(growth < 0 ? "-" : "+") + mib(static_cast<std::uint64_t>(std::abs(growth))) +
             ", at most +" + mib(kAllowedGrowthKib) + " allowed";
  return row;
}

}  // namespace wl::bench
