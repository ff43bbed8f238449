#pragma once
// The agent's published state (state.json in the data folder): which ID and password the machine
// has and which desktop is active, for the windows of the signed-in users.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace wl {

struct Published {
  std::string id;
  std::string password;
  std::uint64_t at = 0;  // seconds since 1970-01-01 UTC
  std::string desktop;
};

// None when state.json is missing, unreadable, not JSON, or lacks a key / has one of the wrong type.
std::optional<Published> load_agent_state();
// Parses the file's text (exposed for tests).
std::optional<Published> parse_agent_state(std::string_view text);
// Keys id, password, at, desktop in this order, two-space indentation; owner-only, atomic.
Status store_agent_state(const Published& state);
std::string agent_state_json(const Published& state);

}  // namespace wl
