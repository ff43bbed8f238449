#pragma once
// The address book: its records, the file partners.json (kept byte for byte in its pretty-printed form,
// with a backup copy), pruning, and the operations through which every page changes it. The book belongs
// to the window thread; nothing here takes a lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/result.h"

namespace wl {

// One entry; the fields stand in file order.
struct Partner {
  std::string id;
  std::string name;
  std::uint64_t last = 0;  // Unix seconds of the last connection start or manual addition; 0 = never
  std::uint32_t count = 0;
  std::uint64_t seconds = 0;
  bool favorite = false;
  std::optional<std::string> secret;  // stored password, sealed (partners/secret.h)
  std::string group;
  std::string note;
  std::uint64_t at = 0;  // Unix seconds of the last change
  bool deleted = false;  // tombstone: invisible, kept for the account sync until pruned

  bool operator==(const Partner&) const = default;
};

// An entry as the account stores it: no stored password ever leaves the machine.
struct SyncDevice {
  std::string id;
  std::string name;
  std::string group;
  std::string note;
  bool favorite = false;
  std::uint64_t last = 0;
  std::uint32_t count = 0;
  std::uint64_t seconds = 0;
  std::uint64_t at = 0;
  bool deleted = false;

  bool operator==(const SyncDevice&) const = default;
};

inline constexpr std::size_t kMaxBookEntries = 200;
inline constexpr std::uint64_t kTombstoneLifetimeSeconds = 60ull * 24 * 60 * 60;  // 5,184,000
// A file larger than this is unreadable as a whole.
inline constexpr std::size_t kMaxBookFileBytes = 10 * 1024 * 1024;

std::filesystem::path partners_path();
std::filesystem::path partners_backup_path();
std::filesystem::path partners_temp_path();

class Book {
 public:
  std::uint32_t version = 0;
  std::vector<Partner> entries;

  Book() = default;

  // partners.json parsed by the strict rules; missing, unreadable and unparsable are all an error.
  static Result<Book> read_file();
  // The main file, else the backup, else an empty main file, else an empty book. Never fails.
  static Book load();
  // Writes partners.json through partners.json.tmp after backing up the readable previous file; an empty
  // book never replaces a file that holds entries. Failures are silent: the next save tries again.
  void save() const;
  // Drops tombstones 60 days old or older, then keeps at most 200 entries.
  void prune();

  // The first entry with this ID, revived and stamped now; appended when there is none. Does not save.
  Partner& entry(std::string_view id);
  // Books the start of a connection (last, count, stored password), prunes and saves.
  void note_connection(std::string_view id, std::string_view password, bool remember);
  void rename(std::string_view id, std::string_view name);
  void set_group(std::string_view id, std::string_view group);
  // Seals a given password (an empty one too); none, or a failed seal, stores no password. Saves.
  void set_password(std::string_view id, const std::optional<std::string>& password);
  // The opened stored password of the first live entry with this ID; none when absent or unopenable.
  std::optional<std::string> password(std::string_view id) const;
  // Adds a finished session's whole seconds to the live entry with this ID and saves; an ID that was
  // removed (or never added) meanwhile stays as it is, so the booking never revives a removed device.
  // Returns whether it booked.
  bool add_session_seconds(std::string_view id, std::uint64_t session_seconds);

  // Trimmed, non-empty folder names of live entries, sorted by bytes, without duplicates.
  std::vector<std::string> groups() const;
  // One record per entry in book order, tombstones included; an "at" of 0 travels as "last".
  std::vector<SyncDevice> sync_devices() const;

  // Times of changes come from this clock (the machine's by default); it must outlive the book.
  void set_clock(const Clock& clock) { clock_ = &clock; }
  std::uint64_t now_seconds() const;

 private:
  const Clock* clock_ = &system_clock();
};

// The exact bytes of partners.json for a book.
std::string book_file_text(const Book& book);
// A book from file bytes by the strict rules (any error rejects the whole text).
Result<Book> parse_book_text(std::string_view text);
// One record of an account reply's device list (the same rules as a Partner, without "secret").
Result<SyncDevice> read_sync_device(const nlohmann::json& value);
// Appends one compact JSON object with the ten keys in their sync order.
void write_sync_device(const SyncDevice& device, std::string& out);

// The first live entry with this ID, or nullptr.
const Partner* find_partner(const std::vector<Partner>& entries, std::string_view id);
// Copies of the live entries: favourites first, then the newest "last"; ties keep book order.
std::vector<Partner> sorted_partners(const std::vector<Partner>& entries);
// 9 bytes as "123 456 789", 10 bytes as "1 234 567 890"; anything else unchanged, and so is a text whose
// grouping would split a UTF-8 character.
std::string format_id(std::string_view id);

}  // namespace wl
