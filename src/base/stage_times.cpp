/*
 * Counts calls and sums microseconds for each stage, and writes the totals to the file named by
 * TN_STAGE_TIMES. There is no writer thread: record_stage updates the atomics and then, if a write
 * is due, does it on the calling thread. Figures recorded after the last write therefore reach the
 * file only with a later call. format_stage_totals and parse_stage_totals share one line format
 * and must change together.
 */
#include "base/stage_times.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/env.h"

namespace wl {

namespace {

using Clock = std::chrono::steady_clock;

// Subscripted by the numeric value of Stage, so the order must follow that enum. The names are
// also part of the file format and may not contain a space.
constexpr std::array<const char*, kStageCount> kNames = {"grab", "nv12", "encode", "seal", "send", "decode"};
constexpr auto kWritePeriod = std::chrono::milliseconds(500);

struct Totals {
  std::array<std::atomic<std::uint64_t>, kStageCount> count{};
  std::array<std::atomic<std::uint64_t>, kStageCount> micros{};
  std::atomic<Clock::rep> last_write{0};
  std::mutex writing;
};

Totals& totals() {
  static auto* kept = new Totals;  // recorded into by threads that may outlive static destruction
  return *kept;
}

const std::optional<std::string>& target_file() {
  // Read once; later changes to the variable have no effect.
  static const std::optional<std::string> path = env_text("TN_STAGE_TIMES");
  return path;
}

// Through a temporary file and a rename, so a reader never sees half the lines; no fsync, the figures
// are only for a running benchmark.
void write_totals(const std::string& path) {
  const std::string text = format_stage_totals(stage_totals());
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return;
    out << text;
    // Flushed so that a write error is noticed before the rename, which then leaves the previous
    // file in place.
    if (!out.flush()) return;
  }
  std::error_code ignored;
  std::filesystem::rename(tmp, path, ignored);
}

void write_when_due() {
  Totals& t = totals();
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep last = t.last_write.load(std::memory_order_relaxed);
  if (now - last < std::chrono::duration_cast<Clock::duration>(kWritePeriod).count()) return;
  // Of several threads that read the same old time, only one can swap in the new one.
  if (!t.last_write.compare_exchange_strong(last, now)) return;  // another thread writes this round
  // A slow write may still be running when the next round is due; that round is skipped, so the
  // recording thread does not wait and two writers never share the temporary file.
  std::unique_lock lock(t.writing, std::try_to_lock);
  if (lock) write_totals(*target_file());
}

}  // namespace

const char* stage_name(Stage stage) { return kNames[static_cast<std::size_t>(stage)]; }

// An empty value counts as off.
bool stage_times_on() { return target_file().has_value() && !target_file()->empty(); }

void record_stage(Stage stage, Clock::duration spent) {
  if (!stage_times_on()) return;
  Totals& t = totals();
  const auto i = static_cast<std::size_t>(stage);
  t.count[i].fetch_add(1, std::memory_order_relaxed);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(spent).count();
  // A negative duration counts as 0, since the unsigned cast would turn it into a huge sum.
  // Fractions are cut off: 900 ns adds 0.
  t.micros[i].fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(micros, 0)), std::memory_order_relaxed);
  write_when_due();
}

// Each figure is loaded on its own, so while threads record, a count may already include a call
// whose time is still missing.
StageTotals stage_totals() {
  StageTotals out;
  Totals& t = totals();
  for (std::size_t i = 0; i < kStageCount; ++i) {
    out[i] = {t.count[i].load(std::memory_order_relaxed), t.micros[i].load(std::memory_order_relaxed)};
  }
  return out;
}

std::string format_stage_totals(const StageTotals& totals) {
  std::string text;
  for (std::size_t i = 0; i < kStageCount; ++i) {
    text += std::string(kNames[i]) + " " + std::to_string(totals[i].count) + " " + std::to_string(totals[i].micros) + "\n";
  }
  return text;
}

// Lines may come in any order and a repeated name overwrites the earlier figures, but one
// malformed line or missing stage rejects the whole text.
std::optional<StageTotals> parse_stage_totals(std::string_view text) {
  StageTotals out;
  std::array<bool, kStageCount> seen{};
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // a line without its end was cut off
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // If there is no first space, first + 1 wraps to 0 and the second search is harmless; the next
    // check refuses the line.
    const std::size_t first = line.find(' '), second = line.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, first);
    std::size_t index = kStageCount;
    for (std::size_t i = 0; i < kStageCount; ++i) {
      if (name == kNames[i]) index = i;
    }
    if (index == kStageCount) return std::nullopt;
    auto number = [](std::string_view digits, std::uint64_t& value) {
      auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // The whole field must be digits, so "grab 3 1200 x" fails on its last field, "1200 x".
      return error == std::errc{} && at == digits.data() + digits.size() && !digits.empty();
    };
    if (!number(line.substr(first + 1, second - first - 1), out[index].count) ||
        !number(line.substr(second + 1), out[index].micros)) {
      return std::nullopt;
    }
    seen[index] = true;
  }
  for (bool s : seen) {
    if (!s) return std::nullopt;
  }
  return out;
}

}  // namespace wl
