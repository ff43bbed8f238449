#pragma once
// The own outgoing pictures within the step: the camera or drawn avatar, the screen share and the red frame
// around what is shared. Frames are paced by deadlines; only the newest captured frame is encoded.
#include "meetrtc/meeting_session.h"

namespace wl {

inline constexpr auto kAvatarPeriod = std::chrono::milliseconds(50);
inline constexpr auto kCameraPeriod = std::chrono::milliseconds(33);
inline constexpr auto kScreenPeriod = std::chrono::milliseconds(50);
inline constexpr auto kScreenKeyPeriod = std::chrono::seconds(4);

// A receiver's key-frame request makes the next frame of that stream a key frame.
void answer_key_frame_wishes(MeetController& c);
void send_own_video_frame(MeetController& c, MeetInstant now);
void keep_share_frame_in_line(MeetController& c);
void send_screen_frame(MeetController& c, MeetInstant now);

}  // namespace wl
