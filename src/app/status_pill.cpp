/*
 * Maps relay state, own ID and agent flag to the pill's text key and on mark.
 */
#include "app/status_pill.h"

namespace wl {

PillState pill_state(std::uint8_t relay_state, bool own_id_known, bool agent_hosting) {
  // No connection wins, even while the agent hosts.
  if (relay_state == 2) return {"st.no_net", false};
  if ((relay_state == 1 || agent_hosting) && own_id_known) return {"st.ready", true};
  return {"st.connecting", false};
}

PillState pill_state(const SharedHostState& shared) {
  return pill_state(shared.relay_state.load(), !shared.own_id.get().empty(), shared.agent_hosting.load());
}

}  // namespace wl
