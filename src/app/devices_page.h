#pragma once
// The devices page: folder column, the address book as a grouped list, and the selected device's
// details pane with its edit card. Rows are a fresh sorted copy of the book every frame; what the user
// picks is collected while drawing and carried out after it.
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/device_pieces.h"
#include "partners/book.h"
#include "presence/presence.h"

struct ImGuiContext;

namespace wl {

void devices_page(App& app, gui::Frame& frame);

// The row's name when it is not blank, else the name presence reports (trimmed), else the formatted ID.
std::string partner_display_name(const PresenceState& presence, const Partner& row);

struct DeviceGroup {
  std::string_view title_key;
  std::vector<Partner> rows;
};
// The groups the list draws, in order (recent, favourites, online, offline), each only when it holds rows.
std::vector<DeviceGroup> device_groups(const std::vector<Partner>& rows, std::string_view normalized_search,
                                       std::string_view folder, const PresenceState& presence);

// The add dialog's ID from a search text: its ASCII digits in order.
std::string digits_of(std::string_view text);

// Carries out the requests of one frame in their fixed order: edit, connect, ask, favourite, remove.
void carry_out_device_requests(App& app, const DeviceRequests& requests);

// Group fold states: kept in the toolkit's state storage under the list's ID and the title text, and
// written to the toolkit's ini file so they survive a restart. Register once per context.
void register_fold_state_handler(ImGuiContext* context);
bool group_folded(std::string_view title);
void set_group_folded(std::string_view title, bool folded);

}  // namespace wl
