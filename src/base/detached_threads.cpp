#include "base/detached_threads.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace wl {
namespace {

struct Census {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
};

// Never destroyed: tickets may still be returned while static objects go away at exit.
Census& census() {
  static Census* const instance = new Census;
  return *instance;
}

}  // namespace

DetachedThreadTicket::DetachedThreadTicket() {
  std::lock_guard lock(census().mutex);
  ++census().running;
}

DetachedThreadTicket::~DetachedThreadTicket() {
  if (!held_) return;
  Census& c = census();
  std::lock_guard lock(c.mutex);
  --c.running;
  c.changed.notify_all();
}

bool wait_for_detached_threads(std::chrono::milliseconds limit) {
  Census& c = census();
  std::unique_lock lock(c.mutex);
  return c.changed.wait_for(lock, limit, [&] { return c.running == 0; });
}

}  // namespace wl
