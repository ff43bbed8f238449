// The window's start of a device-list sync: the account page's button and the timed sync.
#include "account/account_sync.h"
#include "app/app.h"
#include "texts/texts.h"

namespace wl {

namespace {
constexpr auto account_sync_interval = std::chrono::seconds(120);
}

void App::start_account_sync(bool show_syncing) {
  if (!account) return;
  if (show_syncing) account_status = tr("acc.syncing");
  account_sync_due = now() + account_sync_interval;
  wl::start_account_sync(AccountSyncJob{shared->relay_url, account->token, book.sync_devices(), account_result,
                                           account_busy});
}

}  // namespace wl
