/*
 * Keeps at most one row for each pair of id and direction, because publishing overwrites a
 * matching row in place instead of adding a second.
 */
#include "xfer/transfer_entry.h"

#include <algorithm>

namespace wl {

void publish_transfer(TransferList& list, TransferEntry entry) {
  list.with([&](std::vector<TransferEntry>& entries) {
    auto same = std::find_if(entries.begin(), entries.end(), [&](const TransferEntry& e) {
      return e.id == entry.id && e.incoming == entry.incoming;
    });
    if (same != entries.end()) {
      *same = std::move(entry);
      return;
    }
    // Rows are appended at the back, so the front one was added first; at 41 rows it goes and the
    // new one makes 41 again.
    if (entries.size() >= max_transfer_entries) entries.erase(entries.begin());
    entries.push_back(std::move(entry));
  });
}

void update_transfer(TransferList& list, std::uint32_t id, bool incoming,
                     const std::function<void(TransferEntry&)>& change) {
  list.with([&](std::vector<TransferEntry>& entries) {
    for (TransferEntry& e : entries) {
      if (e.id == id && e.incoming == incoming) {
        change(e);
        return;
      }
    }
  });
}

}  // namespace wl
