#pragma once
// The key text of a meeting secret: the 32 bytes in URL-safe base64 without padding (43 characters).
#include <optional>
#include <string>
#include <string_view>

#include "crypto/primitives.h"

namespace wl {

inline constexpr std::size_t kMeetingKeyBytes = 32;
inline constexpr std::size_t kMeetingKeyTextSize = 43;
using MeetingKeyBytes = SecretBytes<kMeetingKeyBytes>;

std::string encode_key_base64url(const MeetingKeyBytes& secret);
// Trims white space at both ends and drops every "="; absent unless exactly 32 bytes decode from
// the URL-safe alphabet ("+" and "/" are refused).
std::optional<MeetingKeyBytes> decode_key_base64url(std::string_view text);

// 32 fresh bytes from the system's random source.
MeetingKeyBytes new_meeting_secret();

}  // namespace wl
