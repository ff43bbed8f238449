/*
 * Runs one signalling session on its own detached thread and gives the window a handle to it.
 * Commands travel through a queue bound to the thread's io_context; events come back through a
 * shared queue and the current state through a guarded cell, both owned jointly by handle and
 * thread. Building the runtime, the queues and the state comes first, then the thread start, and
 * only a started thread yields a handle. The small functions at the end merely queue a command or
 * read shared data.
 */
#include "meetsig/signalling_thread.h"

#include <pthread.h>

#include <openssl/crypto.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <system_error>
#include <thread>

#include "base/detached_threads.h"

namespace wl {
namespace {

namespace asio = boost::asio;

Zustand fresh_zustand(const std::string& room) {
  Zustand state;
  state.raum = room;
  return state;
}

// The queue's wake-up channel belongs to the runtime, so the runtime is made before the queue and handed
// to the thread with it.
// The ticket goes last, once the runtime and OpenSSL's state of this thread are gone.
void run_signalling_thread(std::shared_ptr<asio::io_context> runtime, SignallingInputs inputs,
                           DetachedThreadTicket ticket) {
  DetachedThreadTicket held = std::move(ticket);
  {
    // Moved out of the parameter so that this thread's share ends with the block. The handle may
    // hold another share, and the io_context is destroyed with the last one.
    std::shared_ptr<asio::io_context> own = std::move(runtime);
    asio::co_spawn(*own, run_signalling_session(std::move(inputs)), asio::detached);
    // co_spawn has only queued the session's start; run() executes it on this thread and returns
    // once no work is left.
    own->run();
  }
  OPENSSL_thread_stop();
}

Result<std::shared_ptr<asio::io_context>> make_runtime() {
  try {
    // The hint 1 tells Asio that one thread will call run(); other threads may still post to the
    // context.
    return std::make_shared<asio::io_context>(1);
  } catch (const std::exception& error) {
    return fail("Laufzeit: " + std::string(error.what()));
  }
}

}  // namespace

// The old session is released before any member is overwritten, so its Leave still goes through
// its own sender and its runtime outlives its queue. Without the self check, assigning a handle to
// itself would end its session.
SignallingHandle& SignallingHandle::operator=(SignallingHandle&& other) noexcept {
  if (this != &other) {
    release();
    runtime_ = std::move(other.runtime_);
    commands_ = std::move(other.commands_);
    events_ = std::move(other.events_);
    state_ = std::move(other.state_);
  }
  return *this;
}

void SignallingHandle::release() {
  if (commands_) (void)commands_.push(meet_command::Leave{});
  // The session also ends once every command sender is gone, so dropping this one matters even if
  // the push failed.
  commands_ = {};
  // The thread holds its own share of the event queue, so a mere reset would not tell it that the
  // reader has gone.
  if (events_) events_->close_receiver();
  events_.reset();
  state_.reset();
  runtime_.reset();
}

std::string signalling_address(std::string_view base) {
  // The scheme is read before the trailing slashes go, so that a bare "http://" stays a plain address.
  constexpr std::string_view https = "https://";
  constexpr std::string_view http = "http://";
  const auto without_slashes = [](std::string_view rest) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    return std::string(rest);
  };
  if (base.starts_with(https)) return "wss://" + without_slashes(base.substr(https.size())) + "/ws";
  if (base.starts_with(http)) return "ws://" + without_slashes(base.substr(http.size())) + "/ws";
  return "wss://" + without_slashes(base) + "/ws";
}

Error thread_start_error(const std::string& cause) { return fail("Faden laesst sich nicht starten: " + cause); }

Result<SignallingHandle> spawn_signalling_thread(const std::string& server_base, const std::string& room,
                                                 const std::string& password, const std::string& name,
                                                 const std::string& program_number, bool e2e,
                                                 SignallingTiming timing) {
  auto made = make_runtime();
  if (!made) return made.error();
  auto runtime = std::move(*made);
  auto [sender, receiver] = make_async_queue<MeetCommand>(runtime->get_executor());
  auto events = std::make_shared<MeetEventQueue>();
  auto state = std::make_shared<Guarded<Zustand>>(fresh_zustand(room));
  SignallingInputs inputs{signalling_address(server_base), room, password, name, program_number, e2e,
                          std::move(receiver), events, state, timing};
  try {
    // The runtime is copied because the handle needs a share too. If the start throws, no session
    // runs and the locals clean up on return.
    std::thread thread(run_signalling_thread, runtime, std::move(inputs), DetachedThreadTicket());
    ::pthread_setname_np(thread.native_handle(), "meetsig");
    // Comes after the naming, since native_handle() no longer refers to the thread once it is
    // detached.
    thread.detach();
  } catch (const std::system_error& error) {
    return thread_start_error(error.what());
  }
  // Success means only that the thread started; a failed connection shows up later in the events
  // and the state.
  return SignallingHandle(std::move(runtime), std::move(sender), std::move(events), std::move(state));
}

std::vector<MeetEvent> drain_meet_events(const SignallingHandle& handle) {
  std::vector<MeetEvent> events;
  if (!handle.events()) return events;
  while (auto event = handle.events()->try_receive()) events.push_back(std::move(*event));
  return events;
}

// A handle without a session yields a default Zustand, with no room filled in.
Zustand snapshot_meet_state(const SignallingHandle& handle) {
  return handle.state() ? handle.state()->get() : Zustand{};
}

void send_meet_command(const SignallingHandle& handle, bool on, const std::string& program_number) {
  handle.send(meet_command::Remote{on, program_number});
}
void send_chat(const SignallingHandle& handle, std::string text) { handle.send(meet_command::Chat{std::move(text)}); }
void raise_hand(const SignallingHandle& handle) { handle.send(meet_command::Hand{true}); }
void send_raw(const SignallingHandle& handle, nlohmann::json message) {
  handle.send(meet_command::Raw{std::move(message)});
}
void admit(const SignallingHandle& handle, std::uint64_t peer) {
  handle.send(meet_command::Lobby{"admit", peer});
}
// Unlike destroying the handle, this keeps the events and the state readable while the session
// winds down.
void leave(const SignallingHandle& handle) { handle.send(meet_command::Leave{}); }

}  // namespace wl
