#pragma once
// The about sub-page's card (version, relay, data folder, update controls and the info line) and the
// audio sub-page's card (session defaults, the running session's switches and levels, device choice).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace wl {

void about_card(App& app);
// Works on the appearance copy; the settings frame saves it when the card changed it.
void audio_settings_card(App& app, Appearance& copy);

// A device choice: a name, or none for the system default.
using DeviceChoice = std::optional<std::string>;
// The label, the combo box over the default entry and the names, and the "gone" line for a stored
// name the non-empty list lacks. Returns the choice made in this frame, if any.
std::optional<DeviceChoice> device_choice_row(std::string_view label_key, const DeviceChoice& stored,
                                              const std::string& default_name, const std::vector<std::string>& names);
// The closed text: the stored name, or "Standardgerät (<default>)".
std::string device_choice_shown(const DeviceChoice& stored, const std::string& default_name);

// The width in points a level (percent, above 100 counts as 100) fills of the 44-point bar; nothing is
// drawn at or below half a point.
float level_fill_width(std::uint32_t level);

}  // namespace wl
