#pragma once
// The settings page: the list of eight sub-pages on the left and the chosen sub-page on the right,
// with the work the setup-link and audio sub-pages do around their cards.
#include <functional>
#include <string>

#include "account/setup_links.h"
#include "app/app.h"

namespace wl {

void settings_frame(App& app, gui::Frame& frame);
// The sub-page list; may change the chosen sub-page.
void settings_nav(SettingsPage& page);
void settings_content(App& app, gui::Frame& frame);

// Applies one setup-link worker result: a new link goes to the clipboard (its notice says whether that
// worked), an inbox announces devices claimed since the first inbox of this run and starts a quiet
// account sync, an error becomes the notice.
void apply_setup_outcome(App& app, SetupOutcome outcome);
// Takes the waiting setup-link result, if any, and applies it.
void take_setup_result(App& app);

// Puts text on the system clipboard; false when that failed. Tests replace it.
using ClipboardWriter = std::function<bool(const std::string&)>;
void set_clipboard_writer(ClipboardWriter writer);

// Fills the audio name lists and defaults once (both lists empty): names sorted, each once, empty
// names skipped; a default that is missing or unnamed is "-".
void fill_audio_lists(App& app);

}  // namespace wl
