#pragma once
// The one shared friends state: the book behind its lock, the account token and device name behind
// theirs, the result queue, the sync-now flag, and the sync thread that replaces the book with the
// relay's view every 20 seconds or soon after a friend action.
//
// Lock order, the only nestings: token lock before name lock; book lock before name lock; book lock
// before the queue's lock. No lock is held during a relay call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/session.h"
#include "base/clock.h"
#include "base/result.h"
#include "freunde/records.h"

namespace wl {

struct FriendWorkerInput;

// How often the sync thread checks, and how long after the end of the last attempt a timed sync follows.
inline constexpr std::chrono::milliseconds kFriendsCheckInterval{500};
inline constexpr std::chrono::seconds kFriendsSyncInterval{20};
// The result queue keeps the newest events only.
inline constexpr std::size_t kMaxFriendEvents = 21;

// kind 0: a sync applied an answer (counts); 1 to 5: a worker succeeded (display name); 6: a failure text.
struct FriendEvent {
  int kind = 0;
  std::string text;
  std::size_t friends = 0;
  std::size_t requests = 0;
  bool operator==(const FriendEvent&) const = default;
};

class FriendEventQueue {
 public:
  void push(FriendEvent event);
  std::vector<FriendEvent> drain();
  std::vector<FriendEvent> snapshot() const;

 private:
  mutable std::mutex lock_;
  std::deque<FriendEvent> events_;
};

inline void push_friend_event(FriendEventQueue& queue, FriendEvent event) { queue.push(std::move(event)); }

struct RelayContext {
  std::string relay_address;
  std::string device_credential;
  std::string account_token;
  std::string device_name;
};

// The relay call, replaceable so the loop can be driven on an injected clock.
using FriendsPost = std::function<Result<nlohmann::json>(std::string_view relay_address, std::string_view action,
                                                          nlohmann::json body)>;

// The sync loop's clock: the steady time decides when a sync is due, the wall time is what is recorded.
class LoopClock : public Clock {
 public:
  virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};
const LoopClock& real_loop_clock();

// Starts a detached thread; false when the system refuses one.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_detached_thread(std::function<void()> body);

struct FriendsSetup {
  std::string relay_address;
  std::string device_credential;
  std::string device_name;
  const LoopClock* clock = &real_loop_clock();
  FriendsPost post;  // empty: relay_friends_post
  ThreadStarter start_thread = start_detached_thread;
};
// The real device: load_device_identity and the device's display name.
FriendsSetup device_friends_setup(std::string relay_address);

class FriendsState {
 public:
  explicit FriendsState(FriendsSetup setup);
  FriendsState(const FriendsState&) = delete;
  FriendsState& operator=(const FriendsState&) = delete;

  // Called every frame with the window's slot and account session: builds the state once (book
  // loaded, sync thread started) and afterwards takes over a changed token, asking for a sync.
  static std::shared_ptr<FriendsState> start(std::shared_ptr<FriendsState>& slot,
                                             const std::optional<Session>& session,
                                             const std::function<FriendsSetup()>& make_setup);

  // One sync; returns at once while another runs.
  void sync();
  RelayContext relay_context() const;
  bool has_account() const;
  bool relay_reached() const { return relay_reached_.load(); }
  bool loop_started() const { return loop_started_.load(); }
  std::uint64_t last_sync() const { return last_sync_.load(); }

  const std::shared_ptr<FriendEventQueue>& results() const { return results_; }
  const std::shared_ptr<std::atomic<bool>>& sync_now() const { return sync_now_; }
  const FriendsPost& post() const { return post_; }
  const LoopClock& clock() const { return *clock_; }

  // Runs f(book) under the book lock; a change must be followed by book.save() inside f.
  template <class F>
  decltype(auto) with_book(F&& f) {
    std::lock_guard lock(book_lock_);
    return f(book_);
  }
  Buch book() const;
  std::vector<Freund> friends_sorted() const;
  std::vector<Anfrage> incoming_requests() const;
  // The outgoing requests in book order.
  std::vector<Anfrage> outgoing_requests() const;

  // The friends page's three book actions (friend_page_actions.cpp): check, change and save the book
  // under its lock, then start the worker that tells the relay. A refusal is the notice to show.
  // Success of send_request and accept_request is the notice text that follows.
  Result<std::string> send_request(std::string_view raw);
  Result<std::string> accept_request(const Anfrage& request);
  Status remove_friend(const Freund& friend_record);

  // Ends the sync thread after its current pass and waits for that; the program never calls it (its
  // thread lives as long as the process), tests do.
  void stop_sync_loop();

 private:
  friend void friends_sync_loop(std::shared_ptr<FriendsState> state);
  void take_over_token(const std::optional<Session>& session);
  void ensure_loop(const std::shared_ptr<FriendsState>& self);
  bool sync_due() const;
  Status apply_answer(const nlohmann::json& reply);
  std::uint64_t unix_seconds() const;
  void start_worker(void (*worker)(FriendWorkerInput), FriendWorkerInput input, std::string_view what);

  const std::string relay_address_;
  const std::string device_credential_;
  const LoopClock* clock_;
  FriendsPost post_;
  ThreadStarter start_thread_;

  std::shared_ptr<FriendEventQueue> results_ = std::make_shared<FriendEventQueue>();
  std::shared_ptr<std::atomic<bool>> sync_now_ = std::make_shared<std::atomic<bool>>(false);

  mutable std::mutex name_lock_;
  std::string device_name_;
  mutable std::mutex token_lock_;
  std::string account_token_;
  mutable std::mutex book_lock_;
  Buch book_;

  std::atomic<std::uint64_t> last_sync_{0};
  // Steady time at which the last attempt ended; the wall clock may be set back.
  std::atomic<std::chrono::steady_clock::rep> last_end_steady_{0};
  std::atomic<bool> ever_synced_{false};
  std::atomic<bool> loop_started_{false};
  std::atomic<bool> syncing_{false};
  std::atomic<bool> relay_reached_{false};

  std::atomic<bool> stop_loop_{false};
  std::mutex loop_end_lock_;
  std::condition_variable loop_end_;
  bool loop_running_ = false;
};

// The body of the sync thread: checks every 500 ms, syncs when due or asked.
void friends_sync_loop(std::shared_ptr<FriendsState> state);

// --- friend actions (friend_workers.cpp) ---

struct FriendWorkerInput {
  RelayContext relay;
  std::string target;
  std::string text;  // the message of a request; the display name for the others
  std::shared_ptr<FriendEventQueue> results;
  std::shared_ptr<std::atomic<bool>> sync_now;
  FriendsPost post;  // empty: relay_friends_post
};
FriendWorkerInput worker_input(const FriendsState& state, std::string target, std::string text);

void send_friend_request_thread(FriendWorkerInput input);
void decline_request_thread(FriendWorkerInput input);
void accept_request_thread(FriendWorkerInput input);
void remove_friend_thread(FriendWorkerInput input);

// Removes every request of either direction for the target, saves, and starts the decline worker.
Status start_decline_worker(FriendsState& state, std::string_view text);

}  // namespace wl
