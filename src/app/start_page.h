#pragma once
// The start page: this PC's ID, password and host status on the left, the connect form on the right.
#include <functional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace wl {

// Draws the page in two equal columns of the page area. `after_connect_card` draws what follows the
// connect card in the right column (the recent devices and friends cards, built by their owner).
void start_page(App& app, const gui::Fonts& fonts, const std::function<void()>& after_connect_card = {});

// True when the renew button may replace the session password: not while the service's agent is the
// host, whose published password is the one viewers must prove (the state poll would put it back).
bool can_renew_password(const SharedHostState& shared);

// Renews the session password in the shared state; saved only while `App::keep_password` is on.
void renew_session_password(App& app);

// The own ID as the card shows it: grouped digits, or "– – –" under 9 characters.
std::string shown_own_id(std::string_view id);

}  // namespace wl
