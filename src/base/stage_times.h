#pragma once
// Where a picture's time goes, stage by stage, for the benchmark. Off unless TN_STAGE_TIMES names a
// file: then every timed stage adds to process-wide totals, and the totals are rewritten to that file
// about twice a second (one "name count microseconds" line per stage), so another process can read them.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wl {

enum class Stage : std::uint8_t { grab, nv12, encode, seal, send, decode };
inline constexpr std::size_t kStageCount = 6;

const char* stage_name(Stage stage);

struct StageTotal {
  std::uint64_t count = 0;
  std::uint64_t micros = 0;
  bool operator==(const StageTotal&) const = default;
};
using StageTotals = std::array<StageTotal, kStageCount>;

bool stage_times_on();
void record_stage(Stage stage, std::chrono::steady_clock::duration spent);
// This process's totals so far (all zero while off).
StageTotals stage_totals();

std::string format_stage_totals(const StageTotals& totals);
// The file's text back into totals; none when a line is malformed or a stage is missing.
std::optional<StageTotals> parse_stage_totals(std::string_view text);

// Times the enclosing scope as one stage.
class StageTimer {
 public:
  explicit StageTimer(Stage stage) : stage_(stage), on_(stage_times_on()) {
    if (on_) start_ = std::chrono::steady_clock::now();
  }
  ~StageTimer() {
    if (on_) record_stage(stage_, std::chrono::steady_clock::now() - start_);
  }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  Stage stage_;
  bool on_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace wl
