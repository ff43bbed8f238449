// The operations through which pages change and read the address book.
#include <algorithm>
#include <limits>

#include "base/text.h"
#include "partners/book.h"
#include "partners/secret.h"

namespace wl {
namespace {

// A template so that a const book yields a const pointer and a mutable one a mutable pointer. The
// pointer is valid only until the entries are next added to, sorted or removed.
template <class Entries>
auto find_live(Entries& entries, std::string_view id) -> decltype(entries.data()) {
  auto it = std::find_if(entries.begin(), entries.end(), [id](const Partner& p) { return !p.deleted && p.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

// UTF-8 continuation bytes have the bit pattern 10xxxxxx; a cut in front of one would split a
// character.
bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Unlike find_live, this also matches tombstones, so a removed device returns with its old name
// and counters instead of getting a second record. The reference must not be kept across another
// entry() or prune() call.
Partner& Book::entry(std::string_view id) {
  auto now = now_seconds();
  auto it = std::find_if(entries.begin(), entries.end(), [id](const Partner& p) { return p.id == id; });
  if (it != entries.end()) {
    it->deleted = false;
    it->at = now;
    return *it;
  }
  Partner fresh;
  fresh.id = std::string(id);
  fresh.at = now;
  entries.push_back(std::move(fresh));
  return entries.back();
}

// Without remember the stored password is cleared. With remember, an empty password or a failed
// seal leaves the earlier one in place.
void Book::note_connection(std::string_view id, std::string_view password, bool remember) {
  std::optional<std::string> sealed;
  if (remember && !password.empty()) sealed = seal_partner_secret(password);
  Partner& p = entry(id);
  p.last = now_seconds();
  p.count += 1;  // wraps, as a 32-bit counter
  if (!remember) p.secret.reset();
  else if (sealed) p.secret = std::move(sealed);
  // prune() may reorder or drop entries, so p must not be used from here on.
  prune();
  save();
}

// Going through entry() means an unknown ID is added and a removed one is revived.
void Book::rename(std::string_view id, std::string_view name) {
  entry(id).name = trimmed(name);
  save();
}

void Book::set_group(std::string_view id, std::string_view group) {
  entry(id).group = trimmed(group);
  save();
}

// Unlike in note_connection, a failed seal here also discards the earlier password.
void Book::set_password(std::string_view id, const std::optional<std::string>& password) {
  std::optional<std::string> sealed;
  if (password) sealed = seal_partner_secret(*password);
  entry(id).secret = std::move(sealed);
  save();
}

// The lookup skips tombstones, so a removed device yields no password even if its record still
// holds one.
std::optional<std::string> Book::password(std::string_view id) const {
  const Partner* p = find_partner(entries, id);
  if (!p || !p->secret) return std::nullopt;
  return open_partner_secret(*p->secret);
}

bool Book::add_session_seconds(std::string_view id, std::uint64_t session_seconds) {
  Partner* p = find_live(entries, id);
  if (!p) return false;
  // The sum stops at the maximum instead of wrapping: with room for 5 more seconds, a session of
  // 10 adds 5.
  auto room = std::numeric_limits<std::uint64_t>::max() - p->seconds;
  p->seconds += std::min(session_seconds, room);
  p->at = now_seconds();
  save();
  return true;
}

std::vector<std::string> Book::groups() const {
  std::vector<std::string> names;
  for (const auto& p : entries) {
    if (p.deleted) continue;
    // Names are trimmed again because a book read from the file may hold group names that never
    // went through set_group.
    auto name = trimmed(p.group);
    if (!name.empty()) names.push_back(std::move(name));
  }
  // unique only removes neighbouring duplicates, so the names must be sorted first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<SyncDevice> Book::sync_devices() const {
  std::vector<SyncDevice> devices;
  devices.reserve(entries.size());
  for (const auto& p : entries) {
    // Values are matched by position, so they must follow SyncDevice's field order; swapping two
    // of the same type would still compile.
    devices.push_back(SyncDevice{p.id, p.name, p.group, p.note, p.favorite, p.last, p.count, p.seconds,
                                 p.at == 0 ? p.last : p.at, p.deleted});
  }
  return devices;
}

const Partner* find_partner(const std::vector<Partner>& entries, std::string_view id) {
  return find_live(entries, id);
}

// A favourite last used at 10 comes before a non-favourite last used at 500.
std::vector<Partner> sorted_partners(const std::vector<Partner>& entries) {
  std::vector<Partner> rows;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(rows), [](const Partner& p) { return !p.deleted; });
  std::stable_sort(rows.begin(), rows.end(), [](const Partner& a, const Partner& b) {
    if (a.favorite != b.favorite) return a.favorite;
    return a.last > b.last;
  });
  return rows;
}

std::string format_id(std::string_view id) {
  std::vector<std::size_t> cuts;
  // Byte offsets at which a new group starts, with a space inserted before each.
  if (id.size() == 9) cuts = {3, 6};
  else if (id.size() == 10) cuts = {1, 4, 7};
  else return std::string(id);
  if (std::any_of(cuts.begin(), cuts.end(), [id](std::size_t at) { return is_utf8_continuation(id[at]); })) {
    return std::string(id);
  }
  std::string out;
  std::size_t from = 0;
  for (auto at : cuts) {
    out.append(id.substr(from, at - from)).push_back(' ');
    from = at;
  }
  // The loop leaves the last group over: for 123456789 it emits "123 " and "456 ", and this adds
  // "789".
  out.append(id.substr(from));
  return out;
}

}  // namespace wl
