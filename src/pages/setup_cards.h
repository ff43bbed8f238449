#pragma once
// The setup-link sub-page's cards: the need-login card, the form that creates a link and the status
// card with open links and arrived devices. The settings frame applies the workers' outcomes.
#include <chrono>
#include <string>
#include <string_view>

#include "account/setup_links.h"
#include "theme/theme.h"

namespace wl {

class App;
namespace gui {
class Frame;
}

inline constexpr std::chrono::seconds kSetupInboxInterval{5};

void setup_need_login_card(App& app, Rgba muted);
void setup_link_form(App& app, Rgba accent, Rgba muted);
// Also asks the inbox (at most every 5 s, never while an account worker runs) and keeps the frames
// coming so the refresh continues without input.
void setup_status_card(App& app, gui::Frame& frame, Rgba accent, Rgba muted);

// The create button's action; false (nothing started) without a session, with a blank password or
// while any account worker runs.
bool start_setup_link(App& app);
// Starts the inbox worker when it is due and no worker runs; true when one started.
bool refresh_setup_inbox(App& app);

// The status text of an open link in the current language.
std::string pending_setup_text(const SetupPending& link);
// The link of an open setup: the built-in web base, "/setup/", the code.
std::string setup_link_address(std::string_view code);

}  // namespace wl
