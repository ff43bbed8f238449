#pragma once
// The window's side of the account: starting the device-list sync and applying what the login and
// sync workers leave in the account result slot.
#include <vector>

#include "partners/book.h"

namespace wl {

// Merges the account's device list into the book, device by device in list order; a newer change
// stamp wins. True when any entry was added or changed. Does not save.
bool merge_account_devices(Book& book, const std::vector<SyncDevice>& devices);

class App;
// The frame's account work: apply a waiting result, then start the timed sync once it is due.
void account_frame_step(App& app);

}  // namespace wl
