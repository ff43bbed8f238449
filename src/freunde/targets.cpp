/*
 * Brings friend targets into one normal form and uses it to find friends and requests.
 * normalize_friend_target yields "@name", "k:reference", plain digits or an empty text, and
 * friend_target_matches compares that form with a record's fields. The lookups taking a text
 * normalise it themselves; the matching function expects it done. Normalising twice changes
 * nothing, so accept_incoming can pass its normalised target on to find_friend and find_request.
 * That method moves a request into the friends list in memory, and writing the book to disk is a
 * separate step.
 */
#include "freunde/targets.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <ctime>

#include "base/text.h"
#include "freunde/friend_error.h"
#include "partners/book.h"

namespace wl {
namespace {

// Written out instead of using <cctype>, whose answers depend on the locale and whose functions
// must not be given negative char values such as UTF-8 bytes.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Filters byte by byte. The predicates used here accept ASCII only, so a multi-byte UTF-8
// character vanishes whole and leaves no fragment.
template <class Keep>
std::string kept(std::string_view text, Keep keep) {
  std::string out;
  for (char c : text) {
    if (keep(c)) out.push_back(c);
  }
  return out;
}

// "@ Anna.K!" arrives here as " Anna.K!" and gives "@anna.k". If no character survives, the result
// is empty and not a lone "@", which is_valid_friend_target relies on.
std::string name_target(std::string_view rest) {
  std::string name = kept(trim(rest), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_';
  });
  if (name.empty()) return {};
  std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
  return "@" + name;
}

// Case is kept, because friend_target_matches compares the account reference exactly: "k:Ab 1"
// becomes "k:Ab1".
std::string account_target(std::string_view rest) {
  std::string reference =
      kept(rest, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-'; });
  return reference.empty() ? std::string() : "k:" + reference;
}

template <class Record>
std::string record_display_name(const Record& r) {
  if (!is_blank(r.name)) return r.name;
  if (!r.handle.empty()) return "@" + r.handle;
  return format_id(r.tnid);
}

// The ID of any device listed under a friend finds that friend too. An empty t would equal an
// empty device ID, so first_friend turns it away beforehand.
bool friend_matches(const Freund& f, std::string_view t) {
  if (friend_target_matches(t, f.tnid, f.person, f.handle)) return true;
  return std::any_of(f.geraete.begin(), f.geraete.end(), [&](const FreundGeraet& d) { return d.tnid == t; });
}

// The pointer leads into the caller's vector and is valid only until that vector changes.
const Freund* first_friend(const std::vector<Freund>& friends, std::string_view t) {
  if (t.empty()) return nullptr;
  auto it = std::find_if(friends.begin(), friends.end(), [&](const Freund& f) { return friend_matches(f, t); });
  return it == friends.end() ? nullptr : &*it;
}

// std::time reports failure as -1, which becomes 0 here instead of a huge unsigned number.
std::uint64_t unix_seconds_now() {
  std::time_t now = std::time(nullptr);
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// The root locale gives the same result under every system language, for instance for the Turkish
// i, and letters outside ASCII are lowered too.
std::string lower_case(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

// Text without a prefix is taken as an ID and reduced to its digits: "123 456 789" gives
// "123456789", while "Anna" gives an empty text. The prefix test is case-sensitive, so "K:" does
// not mark an account.
std::string normalize_friend_target(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return {};
  if (t.starts_with("@")) return name_target(t.substr(1));
  if (t.starts_with("k:")) return account_target(t.substr(2));
  return ascii_digits(t);
}

// The checks for an empty person or handle keep a bare "k:" or "@" from matching records that lack
// the field.
bool friend_target_matches(std::string_view t, std::string_view tnid, std::string_view person,
                           std::string_view handle) {
  if (t.empty()) return false;
  if (t.starts_with("k:")) return !person.empty() && t.substr(2) == person;
  if (t.starts_with("@")) return !handle.empty() && equal_ignoring_ascii_case(t.substr(1), handle);
  return t == tnid;
}

bool is_valid_friend_target(std::string_view text) {
  std::string t = normalize_friend_target(text);
  if (t.empty()) return false;
  // A prefix is proof enough, since normalising keeps it only with at least one character behind
  // it.
  if (t.starts_with("@") || t.starts_with("k:")) return true;
  return t.size() == 9 || t.size() == 10;
}

std::string friend_target_display(std::string_view text) {
  std::string t = normalize_friend_target(text);
  if (t.starts_with("@")) return t;
  // The account reference itself is kept out of the displayed text.
  if (t.starts_with("k:")) return "dieser Kontakt";
  return format_id(t);
}

std::string friend_display_name(const Freund& f) { return record_display_name(f); }
std::string request_display_name(const Anfrage& a) { return record_display_name(a); }

// Friends come before requests, so someone in both lists appears under the friend's name. Requests
// of either direction count; with no match, the target itself is shown.
std::string book_display_name(const Buch& book, std::string_view text) {
  std::string t = normalize_friend_target(text);
  if (const Freund* f = first_friend(book.freunde, t)) return friend_display_name(*f);
  for (const auto& a : book.anfragen) {
    if (friend_target_matches(t, a.tnid, a.person, a.handle)) return request_display_name(a);
  }
  return friend_target_display(t);
}

std::optional<Freund> find_friend(const std::vector<Freund>& friends, std::string_view text) {
  if (const Freund* f = first_friend(friends, normalize_friend_target(text))) return *f;
  return std::nullopt;
}

// The index holds only until the vector is next changed; accept_incoming therefore searches again
// after erasing.
RequestPosition find_request(const std::vector<Anfrage>& requests, std::string_view text, RequestDirection d) {
  std::string t = normalize_friend_target(text);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Anfrage& a = requests[i];
    if (a.richtung == d && friend_target_matches(t, a.tnid, a.person, a.handle)) return {true, i};
  }
  return {};
}

std::string ascii_digits(std::string_view text) { return kept(text, is_ascii_digit); }

std::string friend_key(std::string_view tnid, std::string_view person, std::string_view handle) {
  if (!tnid.empty()) return std::string(tnid);
  if (!person.empty()) return "k:" + std::string(person);
  if (!handle.empty()) return "@" + std::string(handle);
  return {};
}

void sort_friends_for_display(std::vector<Freund>& friends) {
  struct Keyed {
    bool offline;
    std::string name;
    std::size_t at;
  };
  // The lower-cased names are computed once per friend instead of in each comparison, and the
  // index lets the sort leave the records where they are.
  std::vector<Keyed> keys;
  keys.reserve(friends.size());
  for (std::size_t i = 0; i < friends.size(); ++i) {
    keys.push_back({!friends[i].online, lower_case(friend_display_name(friends[i])), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    // When the two differ, a goes first exactly if it is online.
    if (a.offline != b.offline) return !a.offline;
    // Compares UTF-8 bytes, so a name starting with "ä" sorts after one starting with "z".
    return a.name < b.name;
  });
  std::vector<Freund> sorted;
  sorted.reserve(friends.size());
  // Each index occurs once among the keys, so no record is moved from twice.
  for (const auto& k : keys) sorted.push_back(std::move(friends[k.at]));
  friends = std::move(sorted);
}

// All checks come before the first change, so an error leaves the book as it was. Someone who is
// already a friend is returned as stored, with requests and version untouched.
Result<Freund> Buch::accept_incoming(std::string_view target) {
  std::string t = normalize_friend_target(target);
  if (auto known = find_friend(freunde, t)) return *known;
  auto incoming = find_request(anfragen, t, RequestDirection::eingehend);
  if (!incoming.found) return friend_error(FriendError::NoRequest);
  // Appending and then cutting to 500 would drop the new friend after its request is gone.
  if (freunde.size() >= kMaxFriends) return friend_error(FriendError::ListFull);
  // Taken out before the erase, which destroys this slot and shifts later entries down.
  Anfrage request = std::move(anfragen[incoming.index]);
  anfragen.erase(anfragen.begin() + static_cast<std::ptrdiff_t>(incoming.index));
  // A request sent the other way to the same target is settled as well and goes with it.
  auto outgoing = find_request(anfragen, t, RequestDirection::ausgehend);
  if (outgoing.found) anfragen.erase(anfragen.begin() + static_cast<std::ptrdiff_t>(outgoing.index));
  Freund f;
  f.tnid = request.tnid;
  f.name = request.name;
  f.person = request.person;
  f.handle = request.handle;
  f.quelle = request.quelle;
  f.online = request.online;
  f.seit = unix_seconds_now();
  freunde.push_back(f);
  if (anfragen.size() > kMaxRequests) anfragen.resize(kMaxRequests);
  version = 1;
  return f;
}

}  // namespace wl
