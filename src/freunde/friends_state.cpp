/*
 * Keeps the local friends book in step with the relay. The window calls start each frame, which
 * builds the state once, takes over the account token and then makes sure the detached loop thread
 * runs. That thread wakes at a fixed interval, posts the "stand" action when a sync is due or
 * asked for, and replaces the whole book with a reply it accepts. Readers get copies made under
 * the book lock, and each finished sync leaves an event in the bounded queue. The token goes in
 * before the loop starts, so that the first sync already carries it.
 */
#include "freunde/friends_state.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "crypto/identity.h"
#include "datafiles/device_name.h"
#include "datafiles/folders.h"
#include "freunde/friend_error.h"
#include "freunde/relay_service.h"
#include "freunde/targets.h"

namespace wl {
namespace {

using json = nlohmann::json;

class RealLoopClock final : public LoopClock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return system_clock().steady_now(); }
  std::int64_t unix_millis() const override { return system_clock().unix_millis(); }
  void sleep_for(std::chrono::milliseconds duration) const override { std::this_thread::sleep_for(duration); }
};

// Has to run before drop_keyless and before the check for empty device IDs: an ID without a single
// digit becomes empty here, and only then can those steps recognise it.
template <class Record>
void keep_digits_of_ids(std::vector<Record>& records) {
  for (auto& r : records) r.tnid = ascii_digits(r.tnid);
}

template <class Record>
void drop_keyless(std::vector<Record>& records) {
  std::erase_if(records, [](const Record& r) { return friend_key(r.tnid, r.person, r.handle).empty(); });
}

// The list an entry arrived in decides its direction, so whatever richtung the entry itself
// carried is overwritten.
std::vector<Anfrage> directed(std::vector<Anfrage> requests, RequestDirection d) {
  for (auto& a : requests) a.richtung = d;
  return requests;
}

// The book the relay's answer describes: IDs cut to their digits, entries without any key removed,
// the lists bounded.
Buch book_from_answer(Stand s, std::uint64_t now) {
  Buch b;
  b.version = 1;
  b.freunde = std::move(s.freunde);
  b.anfragen = directed(std::move(s.eingehend), RequestDirection::eingehend);
  auto outgoing = directed(std::move(s.ausgehend), RequestDirection::ausgehend);
  // Incoming requests stand first, so the cut to kMaxRequests below takes outgoing ones from the
  // tail before it touches an incoming one.
  b.anfragen.insert(b.anfragen.end(), std::make_move_iterator(outgoing.begin()), std::make_move_iterator(outgoing.end()));
  b.blockiert = std::move(s.blockiert);
  b.tnid = ascii_digits(s.tnid);
  b.konto = std::move(s.konto);
  b.stand = now;
  keep_digits_of_ids(b.freunde);
  keep_digits_of_ids(b.anfragen);
  keep_digits_of_ids(b.blockiert);
  // A friend whose devices are all removed here stays in the book; only a missing key of the
  // friend's own drops it below.
  for (auto& f : b.freunde) {
    keep_digits_of_ids(f.geraete);
    std::erase_if(f.geraete, [](const FreundGeraet& d) { return d.tnid.empty(); });
  }
  drop_keyless(b.freunde);
  drop_keyless(b.anfragen);
  drop_keyless(b.blockiert);
  // Cutting comes after the keyless entries are gone, so they take no places from usable ones. The
  // size check keeps resize from padding a short list with empty records.
  if (b.freunde.size() > kMaxFriends) b.freunde.resize(kMaxFriends);
  if (b.anfragen.size() > kMaxRequests) b.anfragen.resize(kMaxRequests);
  return b;
}

// Leaves out stand, which takes the time of every applied answer: two syncs with the same lists
// differ in it, and comparing it would write the file on every pass.
bool same_content(const Buch& a, const Buch& b) {
  return a.freunde == b.freunde && a.anfragen == b.anfragen && a.blockiert == b.blockiert && a.konto == b.konto;
}

}  // namespace

// --- result queue ---

void FriendEventQueue::push(FriendEvent event) {
  // Makes room before adding, so the queue never exceeds kMaxFriendEvents: with 21 events waiting,
  // the next push discards the oldest and the count stays at 21.
  std::lock_guard lock(lock_);
  while (events_.size() >= kMaxFriendEvents) events_.pop_front();
  events_.push_back(std::move(event));
}

// Moving out and clearing happen under one lock, so an event reaches exactly one drain and none
// pushed in between is lost. snapshot leaves the queue as it is.
std::vector<FriendEvent> FriendEventQueue::drain() {
  std::lock_guard lock(lock_);
  std::vector<FriendEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

std::vector<FriendEvent> FriendEventQueue::snapshot() const {
  std::lock_guard lock(lock_);
  return {events_.begin(), events_.end()};
}

// --- clocks and threads ---

const LoopClock& real_loop_clock() {
  // Never destroyed: the detached sync loop may still wait on it while the process exits.
  static const RealLoopClock* clock = new RealLoopClock;
  return *clock;
}

// The std::thread constructor throws system_error when no thread can be started; turning that into
// false lets ensure_loop take back its flags.
bool start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

FriendsSetup device_friends_setup(std::string relay_address) {
  FriendsSetup setup;
  setup.relay_address = std::move(relay_address);
  setup.device_credential = load_device_identity();
  setup.device_name = load_device_name();
  return setup;
}

// --- the state ---

FriendsState::FriendsState(FriendsSetup setup)
    : relay_address_(std::move(setup.relay_address)),
      device_credential_(std::move(setup.device_credential)),
      clock_(setup.clock ? setup.clock : &real_loop_clock()),
      post_(setup.post ? std::move(setup.post) : FriendsPost(relay_friends_post)),
      start_thread_(setup.start_thread ? std::move(setup.start_thread) : ThreadStarter(start_detached_thread)),
      device_name_(std::move(setup.device_name)),
      book_(Buch::load()) {}

std::shared_ptr<FriendsState> FriendsState::start(std::shared_ptr<FriendsState>& slot,
                                                  const std::optional<Session>& session,
                                                  const std::function<FriendsSetup()>& make_setup) {
  // make_setup runs only while the slot is empty, so the identity and device name are not loaded
  // again on every frame.
  if (!slot) slot = std::make_shared<FriendsState>(make_setup());
  slot->take_over_token(session);
  slot->ensure_loop(slot);
  return slot;
}

// A sign-in or sign-out after the build reaches the relay at the next sync, and a signed-out token is
// never sent again.
void FriendsState::take_over_token(const std::optional<Session>& session) {
  std::string token = session ? trimmed(session->token) : std::string();
  std::lock_guard lock(token_lock_);
  // Without this return every frame would ask for a sync. A first call without a session also ends
  // here, as both tokens are empty; the first sync comes anyway because sync_due is true until one
  // has ended.
  if (token == account_token_) return;
  account_token_ = std::move(token);
  sync_now_->store(true);
}

void FriendsState::ensure_loop(const std::shared_ptr<FriendsState>& self) {
  // The exchange lets one caller through. loop_running_ is set before the thread exists, because
  // setting it afterwards could overwrite the false of a loop that had already ended. The lambda's
  // copy of self keeps the state alive as long as the loop runs.
  if (loop_started_.exchange(true)) return;
  {
    std::lock_guard lock(loop_end_lock_);
    loop_running_ = true;
  }
  if (start_thread_([self] { friends_sync_loop(self); })) return;
  {
    // No loop will clear this flag now, and stop_sync_loop would wait for it forever. Resetting
    // loop_started_ as well lets the next call of start try again.
    std::lock_guard lock(loop_end_lock_);
    loop_running_ = false;
  }
  loop_started_.store(false);
  append_capture_log("Freunde: Abgleich-Thread nicht gestartet");
}

// Waits for a running sync and the sleep after it, so it can take longer than one check interval;
// it returns at once if no loop runs. Calling it from the loop thread would wait for itself.
// stop_loop_ and loop_started_ stay set, so the loop does not start again.
void FriendsState::stop_sync_loop() {
  stop_loop_.store(true);
  std::unique_lock lock(loop_end_lock_);
  loop_end_.wait(lock, [&] { return !loop_running_; });
}

// Hands out copies, so that no lock is held while the relay call uses them.
RelayContext FriendsState::relay_context() const {
  RelayContext context{relay_address_, device_credential_, {}, {}};
  std::lock_guard token(token_lock_);
  context.account_token = account_token_;
  std::lock_guard name(name_lock_);
  context.device_name = device_name_;
  return context;
}

bool FriendsState::has_account() const {
  std::lock_guard lock(token_lock_);
  return !account_token_.empty();
}

Buch FriendsState::book() const {
  std::lock_guard lock(book_lock_);
  return book_;
}

std::vector<Freund> FriendsState::friends_sorted() const {
  std::lock_guard lock(book_lock_);
  std::vector<Freund> friends = book_.freunde;
  sort_friends_for_display(friends);
  return friends;
}

std::vector<Anfrage> FriendsState::requests_in(RequestDirection direction) const {
  std::lock_guard lock(book_lock_);
  std::vector<Anfrage> found;
  std::copy_if(book_.anfragen.begin(), book_.anfragen.end(), std::back_inserter(found),
               [&](const Anfrage& a) { return a.richtung == direction; });
  return found;
}

std::vector<Anfrage> FriendsState::incoming_requests() const { return requests_in(RequestDirection::eingehend); }
std::vector<Anfrage> FriendsState::outgoing_requests() const { return requests_in(RequestDirection::ausgehend); }


std::uint64_t FriendsState::unix_seconds() const {
  std::int64_t ms = clock_->unix_millis();
  // A wall clock before 1970 gives 0 instead of wrapping to a huge unsigned number; 1999 ms gives
  // 1.
  return ms > 0 ? static_cast<std::uint64_t>(ms / 1000) : 0;
}

bool FriendsState::sync_due() const {
  // Before the first sync last_end_steady_ is a bare 0 and no real time, so it must not be
  // compared. Later, an attempt that ended at 100 s makes the next one due from 120 s on.
  if (!ever_synced_.load()) return true;
  auto last_end = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_end_steady_.load()));
  return clock_->steady_now() - last_end >= kFriendsSyncInterval;
}

// A reply whose "ok" is not true (also the {} of a 200 that was not JSON) lists nothing and must not
// pass for an empty book.
Status FriendsState::apply_answer(const json& reply) {
  // Each failure returns before the book is touched, so the last good one stays in use.
  auto stand = read_stand(reply);
  if (!stand) return fail("Antwort unverstaendlich: " + stand.error_text());
  if (!stand->ok) return fail(stand->error.empty() ? "Antwort unverstaendlich: ok fehlt" : stand->error);
  Buch fresh = book_from_answer(std::move(*stand), unix_seconds());
  std::lock_guard lock(book_lock_);
  bool changed = !same_content(fresh, book_);
  // Replaced even when the content is equal, so stand advances in memory while the file keeps the
  // older time.
  book_ = std::move(fresh);
  if (changed) book_.save();
  return {};
}

void FriendsState::sync() {
  if (syncing_.exchange(true)) return;
  RelayContext context = relay_context();
  auto reply = post_(context.relay_address, "stand",
                     friends_auth_body(context.device_credential, context.account_token, context.device_name));
  Status outcome = reply ? apply_answer(*reply) : Status(reply.error());
  // Recorded for failed attempts too, so a relay out of reach is asked again after the interval
  // and not at every check. The end time is stored before ever_synced_, because sync_due trusts it
  // as soon as that flag is true.
  last_sync_.store(unix_seconds());
  last_end_steady_.store(clock_->steady_now().time_since_epoch().count());
  ever_synced_.store(true);
  relay_reached_.store(outcome.ok());
  if (outcome) {
    std::lock_guard lock(book_lock_);
    results_->push({0, {}, book_.freunde.size(), book_.anfragen.size()});
  } else {
    results_->push({6, outcome.error_text()});
  }
  syncing_.store(false);
}

void friends_sync_loop(std::shared_ptr<FriendsState> state) {
  while (!state->stop_loop_.load()) {
    bool due = state->sync_due();
    // Taken into its own variable because `due || exchange(...)` would skip the exchange when due
    // and leave the flag for a second sync. Clearing it before the sync keeps a request that
    // arrives meanwhile for the next pass.
    bool asked = state->sync_now_->exchange(false);
    if (due || asked) state->sync();
    state->clock_->sleep_for(kFriendsCheckInterval);
  }
  // The state parameter outlives this guard, so the mutex still exists when it is unlocked, even
  // if the loop held the last reference.
  std::lock_guard lock(state->loop_end_lock_);
  state->loop_running_ = false;
  state->loop_end_.notify_all();
}

}  // namespace wl
