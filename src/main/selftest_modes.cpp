/*
 * Runs one diagnostic routine for a mode and turns its text report into an exit code.
 * run_selftest_mode() picks the routine, finish_report() stores and prints the text, and
 * report_says_fail() scans it. The wording at the start of the report lines therefore decides
 * between 0 and 1.
 */
#include "main/selftest_modes.h"

#include <cstdio>

#include "base/files.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "audio/audio_selftest.h"
#include "capture/selftest.h"
#include "h264/codec_selftest.h"
#include "hostside/video_selftests.h"
#include "p2p/nat_report.h"

namespace wl {
namespace {

// Writes the report (a failed write is ignored), prints it with one more line break.
int finish_report(const char* file_name, const std::string& report, bool line_break = true) {
  // A null name means the report is only printed. The write result is dropped so that an
  // unwritable folder does not change the exit code.
  if (file_name != nullptr) (void)write_file_atomic(config_folder() / file_name, report);
  std::fwrite(report.data(), 1, report.size(), stdout);
  if (line_break) std::fputc('\n', stdout);
  std::fflush(stdout);
  return report_says_fail(report) ? 1 : 0;
}

std::uint32_t frame_count(const Arguments& args, std::string_view option, std::uint32_t fallback) {
  return args.number_value<std::uint32_t>(option, 1, fallback);
}

}  // namespace

// Lines are trimmed first, so "  FAIL x" counts, while "2 FAIL" does not because the word must
// come first. The runtime message is looked for only at the very start of the report.
bool report_says_fail(std::string_view report) {
  // "FAIL" lines, a routine that could not run at all, and failed audio threads.
  if (report.starts_with("keine Laufzeitumgebung")) return true;
  for (const auto& line : split(report, '\n')) {
    auto t = trim(line);
    if (t.starts_with("FAIL") || t.starts_with("PROBLEM:") || t.starts_with("kein Capture-Backend")) return true;
  }
  return false;
}

// The empty result for other modes lets run_early_mode() try the meeting roles next.
std::optional<int> run_selftest_mode(Mode mode, const Arguments& args) {
  switch (mode) {
    case Mode::Monitors: return finish_report(nullptr, monitors_report(), false);
    case Mode::CapTest: return finish_report("captest.txt", capture_selftest());
    case Mode::GpuTest: return finish_report("gputest.txt", gpu_scaler_selftest(frame_count(args, "--gputest", 60)));
    case Mode::H264Test: return finish_report("h264test.txt", h264_selftest(frame_count(args, "--h264test", 60)));
    case Mode::VideoTest:
      return finish_report("videotest.txt", video_selftest(frame_count(args, "--videotest", 120)));
    case Mode::DeltaTest:
      return finish_report("deltatest.txt", delta_selftest(frame_count(args, "--deltatest", 30)));
    case Mode::P2pTest: return finish_report("p2ptest.txt", p2p_selftest());
    case Mode::AudioDev: return finish_report(nullptr, audio_device_report());
    case Mode::AudioLoop:
      return finish_report(nullptr, audio_selftest(args.number_value<std::uint64_t>("--audioloop", 1, 5)));
    default: return std::nullopt;
  }
}

}  // namespace wl
