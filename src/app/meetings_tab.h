#pragma once
// The meetings page: a new meeting (created on a worker, the window goes on drawing), joining by ID
// and password, and the saved meetings the server still knows.
#include <optional>
#include <string_view>

#include "app/app.h"
#include "meet/meeting.h"
#include "platform/gui/gui_window.h"

namespace wl {

void meetings_tab(App& app, gui::Frame& frame);

// Starts the create worker for the title (untrimmed) and the e2e flag; nothing while one runs.
// False when nothing was started.
bool start_meeting_create(App& app);
// Applies a create answer that has arrived: the join fields, the created meeting, the meeting window,
// the notice and a list refresh; or the failure notice.
void apply_meeting_created(App& app);

// The meeting the join card starts: the ID trimmed of white space, the password exactly as typed;
// none for a blank ID.
std::optional<Meeting> meeting_to_join(std::string_view id, std::string_view password);

}  // namespace wl
