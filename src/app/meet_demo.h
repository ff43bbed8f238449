#pragma once
// The meeting demo mode (`--meetdemo N`): the window shows only the meeting room with sample data: 0 to 11 a
// scene of the layout gallery, 12 the pre-join page, 13 the lobby page. Actions are discarded.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/start_options.h"
#include "platform/gui/gui_window.h"
#include "shared/host_state.h"

namespace wl {

class App;

inline constexpr std::size_t meet_demo_prejoin = 12;
inline constexpr std::size_t meet_demo_lobby = 13;

// The demo index after `--meetdemo`; none when the option is absent. A missing or unreadable number is 0.
std::optional<std::size_t> meet_demo_index(const std::vector<std::string>& args);

// Makes the meeting look (icons, bold font) of the GUI layer known to the meeting views.
void connect_meet_look(gui::Frame& root);
// Runs `draw` with the meeting texts taking their fonts from `frame` (a window of its own).
void with_meet_fonts_of(gui::Frame& frame, const std::function<void()>& draw);

// The application state of a meeting picture mode in the root window: meeting font sizes baked, the
// meeting look connected, the picture options applied.
std::unique_ptr<App> meeting_picture_shell(gui::Frame& root, const PictureOptions& options, const SharedHost& shared);

gui::AppCreator create_meet_demo_app(PictureOptions options, SharedHost shared, std::size_t index);

}  // namespace wl
