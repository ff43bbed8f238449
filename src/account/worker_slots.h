#pragma once
// What the account-service workers share with the window: a slot holding at most one unread outcome and
// a busy flag. A worker is a detached thread that holds only these handles and copies of its inputs, so
// the window never waits for it and a closed page may drop its slot while the worker still runs.
#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/guarded.h"

namespace wl {

template <class Outcome>
using OutcomeSlot = std::shared_ptr<Guarded<std::optional<Outcome>>>;
using BusyFlag = std::shared_ptr<std::atomic<bool>>;

template <class Outcome>
OutcomeSlot<Outcome> make_outcome_slot() {
  return std::make_shared<Guarded<std::optional<Outcome>>>();
}
inline BusyFlag make_busy_flag() { return std::make_shared<std::atomic<bool>>(false); }

// The unread outcome, leaving the slot empty.
template <class Outcome>
std::optional<Outcome> take_outcome(const OutcomeSlot<Outcome>& slot) {
  return slot->exchange(std::nullopt);
}

// Replaces any unread outcome, then clears the flag: a next worker can only start once this outcome is
// in the slot, so it never overwrites one that is still on its way.
template <class Outcome>
void leave_outcome(const OutcomeSlot<Outcome>& slot, const BusyFlag& busy, Outcome outcome) {
  slot->set(std::optional<Outcome>(std::move(outcome)));
  busy->store(false);
}

// Runs the body on a detached thread; false when no thread could be made.
template <class Body>
bool start_detached(Body body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Takes the flag and starts the body; false (nothing started) when another worker holds the flag.
template <class Body>
bool start_exclusive(const BusyFlag& busy, Body body) {
  if (busy->exchange(true)) return false;
  if (start_detached(std::move(body))) return true;
  busy->store(false);
  return false;
}

// Starts `body(job)` under the job's own busy flag (job.busy).
template <class Job>
bool start_worker(Job job, void (*body)(Job)) {
  BusyFlag busy = job.busy;
  return start_exclusive(busy, [job = std::move(job), body]() mutable { body(std::move(job)); });
}

}  // namespace wl
