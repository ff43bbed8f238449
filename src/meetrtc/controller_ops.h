#pragma once
// What a user does to the running meeting, on the window thread: microphone, own video, screen share,
// control permission and answers, audio devices, leaving; and the room names the window shows.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "meetrtc/meeting_session.h"

namespace wl {

inline constexpr std::uint32_t kShareFrameRate = 20;
inline constexpr auto kFirstShareKeyLead = std::chrono::seconds(9);

void set_mic_muted(MeetController& c, bool muted);

// The camera and avatar switches of the engine, with the room told through the controller's link.
void start_meeting_camera(MeetController& c, bool on);
void start_avatar_source(MeetController& c, bool on);

void set_screen_share(MeetController& c, bool on, ShareTarget choice);
// A text to show when sharing was asked for and did not start.
std::optional<std::string> start_screen_share_checked(MeetController& c, bool on, ShareTarget choice);
// Closes the red frame around the shared area, if one is open.
void release_share_frame(MeetController& c);

void send_control_revoke(const MeetLink& link, std::optional<std::uint64_t> peer);
void send_control_answer(const MeetLink& link, std::uint64_t peer, bool grant, const std::string& number);
void set_control_allowed(MeetController& c, bool allowed);

// Stops the own sources, the signalling task and the media session; the record stays.
void leave_meeting(MeetController& c);

void apply_audio_devices(MeetController& c, const std::optional<std::string>& mic,
                         const std::optional<std::string>& speaker);

// "Du" for the own peer, else the listed name, else "#" and the number.
std::string participant_name(const Zustand& state, std::uint64_t peer);
std::string participant_name(const MeetLink& link, std::uint64_t peer);

void send_raw_json(const MeetLink& link, nlohmann::json message);
void give_notice(MeetController& c, std::string text);

}  // namespace wl
