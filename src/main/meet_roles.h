#pragma once
// The headless meeting participants (--meettest … --meetton, --meetalles) and the local meeting media
// checks (--e2evektor, --schirmshot, --camtest, --kameraliste). Each prints German lines, leaves the
// room and returns the exit code: 1 after a set-up failure line, else 0.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_backend.h"
#include "main/arguments.h"
#include "main/dispatch.h"

namespace wl {

// What every role reads from its command line: up to five values after the option.
struct MeetRoleArgs {
  std::string room;
  std::string password;
  std::string name;
  std::uint64_t seconds = 0;
  std::optional<std::string> extra;
};

inline constexpr std::string_view kSampleProgramNumber = "123456789";

MeetRoleArgs read_meet_role_args(const Arguments& args, std::string_view option, std::string_view default_name,
                                 std::uint64_t default_seconds);
// Unsigned decimal with an optional leading "+"; none for anything else.
std::optional<std::uint64_t> parse_duration(std::string_view text);
// The first argument after the option of exactly 43 characters that is a meeting key.
std::optional<std::string> find_meeting_key(const Arguments& args, std::string_view option);
// When `--meetsteuer` takes its grant back: the duration minus 8, at least 9.
std::uint64_t revocation_second(std::uint64_t seconds);

// printf, then flush: the lines are read while the role runs.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

// Set-up failure lines end a role with this code.
inline constexpr int kRoleFailed = 1;

// The role or check for a mode; none for other modes.
std::optional<int> run_meeting_mode(Mode mode, const Arguments& args);

int run_meettest(const Arguments& args);
int run_meetsteuer(const Arguments& args);
int run_meetempfang(const Arguments& args);
int run_meetalles(const Arguments& args);
int run_meetschirm(const Arguments& args);
int run_meetkamera(const Arguments& args);
int run_meetbild(const Arguments& args);
int run_meetmik(const Arguments& args);
int run_meetton(const Arguments& args);
int run_e2evektor();
int run_schirmshot(const Arguments& args);
int run_camtest(const Arguments& args);
int run_kameraliste();
// The region of --schirmshot: a missing value takes its default (0, 0, 1, 1); a region that is not finite
// or leaves the picture becomes the whole picture.
CropRect share_shot_region(std::optional<float> x, std::optional<float> y, std::optional<float> w,
                           std::optional<float> h);

}  // namespace wl
