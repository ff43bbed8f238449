#pragma once
// What the header's status pill says about the relay link.
#include <cstdint>
#include <string_view>

#include "shared/host_state.h"

namespace wl {

struct PillState {
  std::string_view text_key;
  bool on = false;
  friend bool operator==(const PillState&, const PillState&) = default;
};

// relay_state: 0 connecting, 1 registered, 2 no connection. A fresh record of the service's agent
// that gave the own ID counts as registered: this process then runs no host session of its own.
PillState pill_state(std::uint8_t relay_state, bool own_id_known, bool agent_hosting);
PillState pill_state(const SharedHostState& shared);

}  // namespace wl
