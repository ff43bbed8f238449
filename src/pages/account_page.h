#pragma once
// The account sub-page's first card (sign-in form or signed-in view) and the friends page's account
// scope note.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/session.h"
#include "partners/book.h"
#include "theme/theme.h"

namespace wl {

class App;
class FriendsState;

// The signed-out form or the signed-in view, chosen by whether the app holds an account session.
void account_page(App& app, Rgba accent, Rgba muted);

// The sign-in action of the button and of Enter in the password field: the password field is emptied
// at once; blank input is refused with acc.need_both before any request. True when a login worker
// started.
bool start_sign_in(App& app);
// Deletes account.json and drops the session; the address book stays and no request is made.
void sign_out(App& app);

// Entries not marked deleted.
std::size_t live_entry_count(const Book& book);
// "acc.never" for a session never synced, else the relative time of its last sync.
std::string last_sync_text(const Session& session, std::int64_t now_ms);

// The friends page's note: one function for both names.
struct AccountScope {
  std::string_view text;
  bool accent = false;
};
AccountScope account_scope(bool relay_reached, bool has_account);
void account_scope_note(const FriendsState& friends, Rgba accent, Rgba muted);
inline void friends_scope_label(const FriendsState& friends, Rgba accent, Rgba muted) {
  account_scope_note(friends, accent, muted);
}

}  // namespace wl
