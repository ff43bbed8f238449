#pragma once
// The access page's card of fixed passwords: rows that reveal, copy, edit and delete, and the add row.
// Every change is saved in the frame it happens.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "pages/fixed_passwords.h"

namespace wl {

class App;

// The text key of the first check the candidate (already trimmed) fails, in the add row's order: too
// short, no room, already listed; none when it may be stored. An edit names its own row: it needs no
// room and is no duplicate of itself.
std::optional<std::string_view> fixed_password_refusal(const std::vector<FixedPassword>& list,
                                                       std::string_view candidate,
                                                       std::optional<std::size_t> edited_row = std::nullopt);

// The add row's submit; true when an entry was appended. A refusal becomes the notice (status_text).
bool submit_fixed_password(App& app);
// Takes the revealed row's field into its entry once it passes the checks; until then the notice shows
// the refusal and the entry keeps its password. True when the entry changed.
bool apply_revealed_password(App& app);
// Reveals the row (hiding any other) or hides it when it is the revealed one.
void toggle_revealed_password(App& app, std::size_t row);
// Removes the row and hides whichever row was revealed.
void delete_fixed_password(App& app, std::size_t row);
// Writes the list; a failure becomes the notice (status_text).
void save_fixed_passwords_noting(App& app);

void fixed_passwords_card(App& app);

}  // namespace wl
