#pragma once
// Incoming signalling messages become one MeetEvent each, after the room record has been brought
// up to date; outgoing messages all pass through one encoder.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "meetsig/meet_types.h"

namespace wl {

// Updates the state, sends at most one event and returns true only for "denied", "kicked" and
// "ended" (the participation is over). Nothing in the message can make it fail.
bool dispatch_signal_message(const nlohmann::json& message, MeetEventQueue& events, Guarded<Zustand>& state);

// A participant from a JSON object; anything else gives the all-default participant.
Teilnehmer read_participant(const nlohmann::json& value);

// Compact JSON, keys in ascending byte order; an object gets "v": 1 (replacing any "v").
std::string encode_signal_message(nlohmann::json value);

// Deepest nesting of arrays and objects accepted from the server.
inline constexpr int kLargestJsonDepth = 64;
// The parsed text, or none when it is not JSON or nests deeper than the bound (guards the
// recursive parser and its recursive destructor against a hostile server).
std::optional<nlohmann::json> parse_bounded_json(std::string_view text, int largest_depth = kLargestJsonDepth);

}  // namespace wl
