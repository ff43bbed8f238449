#pragma once
// Sizes the two outgoing video streams to the measured bandwidth: targets from the estimate, and the
// re-opening of an encoder only when its target moved far enough to be worth a new key frame.
#include <cstdint>

#include "meetrtc/meeting_session.h"

namespace wl {

inline constexpr auto kAdaptationPeriod = std::chrono::seconds(3);
inline constexpr double kReopenDistance = 0.34;

struct BitrateTargets {
  std::uint32_t camera = 0;
  std::uint32_t screen = 0;
  bool operator==(const BitrateTargets&) const = default;
};

// A double cut to a whole number within 0..UINT32_MAX; not-a-number gives 0.
std::uint32_t saturate_u32(double value);

BitrateTargets bitrate_targets(std::uint64_t estimate, bool own_video_on, bool sharing);

// Whether a running target should give way to a new one; 0 running counts as 1.
bool worth_reopening(std::uint32_t running, std::uint32_t target);

// Every 3 s: the targets from the media session's estimate, and the encoders re-opened where they moved.
void adapt_bitrates(MeetController& c, MeetInstant now);

}  // namespace wl
