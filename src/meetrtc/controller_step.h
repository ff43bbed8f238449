#pragma once
// The parts of the controller's per-frame step, in the order the step runs them.
#include "meetrtc/meeting_session.h"

namespace wl {

inline constexpr auto kRegionRequestLife = std::chrono::seconds(8);
inline constexpr auto kCursorPeriod = std::chrono::milliseconds(100);
inline constexpr auto kRatePeriod = std::chrono::seconds(1);

void handle_meet_event(MeetController& c, const MeetEvent& event, MeetInstant now);
void handle_media_event(MeetController& c, MediaEvent& event);
void send_microphone(MeetController& c);
void report_pointer(MeetController& c, MeetInstant now);

// The one square that covers every recent sharp-region request, or the whole screen.
RegionBox sharp_region_target(const std::vector<RegionBox>& requests);
void serve_sharp_regions(MeetController& c, MeetInstant now);
void measure_throughput(MeetController& c, MeetInstant now);

// Largest absolute sample / 32768; 0 for no samples.
float sample_peak(std::span<const std::int16_t> samples);

}  // namespace wl
