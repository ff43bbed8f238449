#include "main/selftest_modes.h"

#include <cstdio>

#include "base/files.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "h264/codec_selftest.h"

namespace wl {
namespace {

// Writes the report (a failed write is ignored), prints it with one more line break.
int finish_report(const char* file_name, const std::string& report) {
  if (file_name != nullptr) (void)write_file_atomic(config_folder() / file_name, report);
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return report_says_fail(report) ? 1 : 0;
}

std::uint32_t frame_count(const Arguments& args, std::string_view option, std::uint32_t fallback) {
  return args.number_value<std::uint32_t>(option, 1, fallback);
}

}  // namespace

bool report_says_fail(std::string_view report) {
  for (const auto& line : split(report, '\n')) {
    if (trim(line).starts_with("FAIL")) return true;
  }
  return false;
}

std::optional<int> run_selftest_mode(Mode mode, const Arguments& args) {
  switch (mode) {
    case Mode::H264Test: return finish_report("h264test.txt", h264_selftest(frame_count(args, "--h264test", 60)));
    default: return std::nullopt;
  }
}

}  // namespace wl
