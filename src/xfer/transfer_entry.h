#pragma once
// One line of a session's transfer list, and the list itself.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/guarded.h"

namespace wl {

struct TransferEntry {
  std::string name;
  std::string error;  // empty: none
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint32_t id = 0;
  bool incoming = false;
  bool finished = false;
  bool operator==(const TransferEntry&) const = default;
};

using TransferList = Guarded<std::vector<TransferEntry>>;

inline constexpr std::size_t max_transfer_entries = 41;

// Replaces the entry with the same id and direction in place; otherwise appends it, dropping the
// oldest entry when the list is full.
void publish_transfer(TransferList& list, TransferEntry entry);

// Applies `change` to the entry with this id and direction, if there is one.
void update_transfer(TransferList& list, std::uint32_t id, bool incoming,
                     const std::function<void(TransferEntry&)>& change);

}  // namespace wl
