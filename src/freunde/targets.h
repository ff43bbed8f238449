#pragma once
// Friend targets (an ID, "@" and a name, or "k:" and an account reference): normalising, matching
// against records, display names and lookups in the book. Pure functions, any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "freunde/records.h"

namespace wl {

std::string normalize_friend_target(std::string_view text);
bool friend_target_matches(std::string_view target, std::string_view tnid, std::string_view person,
                           std::string_view handle);
bool is_valid_friend_target(std::string_view text);
std::string friend_target_display(std::string_view text);
std::string friend_display_name(const Freund& f);
std::string request_display_name(const Anfrage& a);
std::string book_display_name(const Buch& book, std::string_view text);
std::optional<Freund> find_friend(const std::vector<Freund>& friends, std::string_view text);

struct RequestPosition {
  bool found = false;
  std::size_t index = 0;
};
RequestPosition find_request(const std::vector<Anfrage>& requests, std::string_view text, RequestDirection d);

// The characters "0" to "9" of the text, in order.
std::string ascii_digits(std::string_view text);
// tnid, else "k:" + person, else "@" + handle, else empty.
std::string friend_key(std::string_view tnid, std::string_view person, std::string_view handle);

// Display order: online first, then by the Unicode lower-cased display name; ties keep book order.
void sort_friends_for_display(std::vector<Freund>& friends);

}  // namespace wl
