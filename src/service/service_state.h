#pragma once
// The service's running state for the window: asking the service manager starts a process and can take
// tens of milliseconds, so a small worker asks and the frame only picks up the last answer.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace wl {

class ServiceStateWatch {
 public:
  explicit ServiceStateWatch(std::function<bool()> check);
  ~ServiceStateWatch();
  ServiceStateWatch(const ServiceStateWatch&) = delete;
  ServiceStateWatch& operator=(const ServiceStateWatch&) = delete;

  // Never waits: wakes the worker for one more check. Requests made while a check runs fold into one.
  void refresh();
  // The answer of a check finished since the last call, once; none while nothing new arrived.
  std::optional<bool> take_answer();

 private:
  void run();

  std::function<bool()> check_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::optional<bool> answer_;
  std::thread worker_;
};

}  // namespace wl
