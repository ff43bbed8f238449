/*
 * Runs one shared io_context on detached worker threads. install_process_runtime has to run before
 * process_runtime, which prints a message and aborts while the slot is empty.
 */
#include "shared/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wl {
namespace {

struct Runtime {
  boost::asio::io_context context;
  // Without this guard, run() would return as soon as no work is queued, and the workers would
  // end.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  std::vector<std::thread> workers;

  explicit Runtime(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { context.run(); });
  }
};

std::once_flag slot_once;
Runtime* slot = nullptr;  // lives until the process ends; the workers are never joined

}  // namespace

void install_process_runtime() {
  std::call_once(slot_once, [] {
    // hardware_concurrency may return 0 when the count is unknown; one worker is then still
    // started.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    slot = new Runtime(threads);
    for (auto& worker : slot->workers) worker.detach();
  });
}

boost::asio::io_context& process_runtime() {
  if (slot == nullptr) {
    std::fputs("Laufzeitumgebung fehlt\n", stderr);
    std::abort();
  }
  return slot->context;
}

bool process_runtime_installed() { return slot != nullptr; }

}  // namespace wl
