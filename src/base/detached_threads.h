#pragma once
// Threads that run detached and end by themselves (a meeting's signalling and media threads) hold a ticket
// while they run, so that a process can let them finish before it ends: a thread cut off by the end of the
// process leaves its per-thread library state (OpenSSL's random generators, for one) unreleased.
#include <chrono>

namespace wl {

class DetachedThreadTicket {
 public:
  // Taken by the code that starts the thread, before it starts, and moved into it.
  DetachedThreadTicket();
  DetachedThreadTicket(DetachedThreadTicket&& other) noexcept : held_(other.held_) { other.held_ = false; }
  DetachedThreadTicket& operator=(DetachedThreadTicket&&) = delete;
  DetachedThreadTicket(const DetachedThreadTicket&) = delete;
  ~DetachedThreadTicket();

 private:
  bool held_ = true;
};

// Waits until no ticket is held, at most `limit`; whether all have ended.
bool wait_for_detached_threads(std::chrono::milliseconds limit);

}  // namespace wl
