/*
 * Keeps the address book in step with the account's device list. Each frame first takes any
 * outcome a login or sync worker left, then starts the next sync when its time has come and no
 * worker is busy. A login leads straight into a sync, and a sync's list is merged only if the
 * account still holds the token the sync was started with. Workers get copies and handles; book
 * and account are changed here, on the window's side.
 */
#include "app/account_results.h"

#include <algorithm>

#include "app/app.h"
#include "texts/texts.h"

namespace wl {

namespace {

constexpr auto kSyncInterval = std::chrono::seconds(120);

// The pointer goes into the vector and is dead after any push_back; merge_account_devices uses it
// only before adding.
Partner* first_entry_with_id(Book& book, std::string_view id) {
  for (Partner& entry : book.entries)
    if (entry.id == id) return &entry;
  return nullptr;
}

Partner partner_from(const SyncDevice& device) {
  Partner entry;
  entry.id = device.id;
  entry.name = device.name;
  entry.group = device.group;
  entry.note = device.note;
  entry.favorite = device.favorite;
  entry.deleted = device.deleted;
  entry.last = device.last;
  entry.count = device.count;
  entry.seconds = device.seconds;
  entry.at = device.at;
  return entry;
}

// An entry never stamped compares by its last use.
std::uint64_t entry_stamp(const Partner& entry) { return entry.at != 0 ? entry.at : entry.last; }

// Texts, favourite and stamp follow the newer side, but the counters take the larger value, so
// uses known only to this machine are not lost. A switch to deleted also drops the stored secret;
// a later undelete does not bring it back.
void take_device(Partner& entry, const SyncDevice& device) {
  entry.name = device.name;
  entry.group = device.group;
  entry.note = device.note;
  entry.favorite = device.favorite;
  entry.count = std::max(entry.count, device.count);
  entry.last = std::max(entry.last, device.last);
  entry.seconds = std::max(entry.seconds, device.seconds);
  entry.at = device.at;
  if (device.deleted != entry.deleted) {
    entry.deleted = device.deleted;
    if (entry.deleted) entry.secret.reset();
  }
}

void apply_synced(App& app, AccountOutcome::Synced synced) {
  // A list fetched under another token (signed out, or another account since) is not this book's.
  if (!app.account || app.account->token != app.account_sync_token) return;
  bool changed = merge_account_devices(app.book, synced.devices);
  if (changed) {
    app.book.prune();
    app.book.save();
  }
  // The sync time is saved even when no device changed, whereas the book is written only after a
  // change.
  app.account->synced = synced.at;
  (void)save_session(*app.account);
  app.account_status = tr(changed ? "acc.updated" : "acc.uptodate");
}

}  // namespace

bool merge_account_devices(Book& book, const std::vector<SyncDevice>& devices) {
  bool changed = false;
  for (const SyncDevice& device : devices) {
    if (device.id.empty()) continue;
    Partner* entry = first_entry_with_id(book, device.id);
    if (!entry) {
      book.entries.push_back(partner_from(device));
      changed = true;
      continue;
    }
    // A tie keeps the local entry. An entry with stamp 0 and last use 150 ignores a device stamped
    // 100 but takes one stamped 151. An ID listed twice is compared with what its first listing
    // left.
    if (device.at <= entry_stamp(*entry)) continue;
    take_device(*entry, device);
    changed = true;
  }
  return changed;
}

void account_frame_step(App& app) {
  // Must come first: an expired session clears the account here, so no sync is started with its
  // token.
  app.poll_account();
  if (app.account && app.now() >= app.account_sync_due && !app.account_busy->load()) app.start_account_sync(false);
}

void App::start_account_sync(bool announce) {
  if (!account) return;
  if (announce) account_status = tr("acc.syncing");
  // The next date is set before the start is tried, so a refused start waits out the interval
  // instead of being retried every frame.
  account_sync_due = now() + kSyncInterval;
  AccountSyncJob job{shared->relay_url, account->token, book.sync_devices(), account_result, account_busy};
  std::string token = account->token;
  // The token is noted only when a worker really started; otherwise the note would no longer match
  // the sync still running. The wl:: is needed because the plain name finds this member function.
  if (wl::start_account_sync(std::move(job))) account_sync_token = std::move(token);
}

void App::poll_account() {
  std::optional<AccountOutcome> outcome = take_outcome(account_result);
  if (!outcome) return;
  std::visit(
      [this](auto& value) {
        using Kind = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Kind, AccountOutcome::LoggedIn>) {
          account = load_session();
          account_status = tr_fmt("acc.hello", value.user);
          account_user.clear();
          // Starts quietly, so that the greeting is not replaced at once by the syncing text.
          start_account_sync(false);
        } else if constexpr (std::is_same_v<Kind, AccountOutcome::Expired>) {
          delete_session();
          account.reset();
          account_status = tr("acc.expired");
        } else if constexpr (std::is_same_v<Kind, AccountOutcome::Failed>) {
          account_status = std::move(value.text);
        } else {
          apply_synced(*this, std::move(value));
        }
      },
      outcome->value);
}

}  // namespace wl
