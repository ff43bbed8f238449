/*
 * Turns a timestamp in milliseconds into a short German phrase for its age, rounded down to whole
 * units.
 */
#include <string>

#include "base/clock.h"
#include "datafiles/device_name.h"

namespace wl {

std::string relative_time_text(std::int64_t t_ms, std::int64_t now_ms) {
  if (t_ms == 0) return "noch nie";
  if (now_ms < 0) return "gerade eben";
  // A timestamp in the future counts as age 0.
  std::int64_t e = now_ms > t_ms ? now_ms - t_ms : 0;
  if (e < 60000) return "gerade eben";
  if (e < 3600000) return "vor " + std::to_string(e / 60000) + " Min.";
  if (e < 86400000) return "vor " + std::to_string(e / 3600000) + " Std.";
  // Covers 24 up to 48 hours; from 172800000 ms on it reads "vor 2 Tagen".
  if (e < 172800000) return "gestern";
  return "vor " + std::to_string(e / 86400000) + " Tagen";
}

std::string relative_time_text(std::int64_t t_ms) { return relative_time_text(t_ms, system_clock().unix_millis()); }

}  // namespace wl
