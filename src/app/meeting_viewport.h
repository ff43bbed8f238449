#pragma once
// The meeting window as its own native window beside the home window (or inside it where the toolkit embeds
// viewports), with the always-on-top mini window while the room asks for it.
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/start_options.h"
#include "platform/gui/gui_window.h"

namespace wl {

// Once per frame of the home window; nothing while the meeting window is closed.
void meeting_viewport_step(App& app, gui::Frame& frame);

// The meeting window drawn straight into the given frame (the screenshot mode's main window).
void meeting_window_in(App& app, gui::Frame& frame);

// `--meetshot ROOM PW`: the meeting to join; none without the option or its two values.
std::optional<Meeting> meet_shot_meeting(const std::vector<std::string>& args);
gui::AppCreator create_meet_shot_app(PictureOptions options, SharedHost shared, Meeting meeting);

}  // namespace wl
