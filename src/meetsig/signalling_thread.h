#pragma once
// The thread "meetsig": one signalling session on a single-threaded runtime of its own, and the meeting
// window's handle of it. The thread runs detached and ends by itself once the session ends; releasing the
// handle queues Leave first, so a session still joining joins, leaves and ends.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "meetsig/meet_types.h"
#include "meetsig/signalling_client.h"
#include "net/async_queue.h"

namespace wl {

class SignallingHandle {
 public:
  SignallingHandle() = default;
  // `runtime` is the thread's runtime: the command queue's channel belongs to it, so it must outlive the queue.
  SignallingHandle(std::shared_ptr<void> runtime, QueueSender<MeetCommand> commands, MeetEvents events,
                   SharedZustand state)
      : runtime_(std::move(runtime)), commands_(std::move(commands)), events_(std::move(events)),
        state_(std::move(state)) {}
  SignallingHandle(SignallingHandle&&) noexcept = default;
  SignallingHandle& operator=(SignallingHandle&& other) noexcept;
  ~SignallingHandle() { release(); }

  // Failures are ignored: a session that has ended takes no more commands.
  void send(MeetCommand command) const { (void)commands_.push(std::move(command)); }
  const MeetEvents& events() const { return events_; }
  const SharedZustand& state() const { return state_; }

 private:
  void release();

  std::shared_ptr<void> runtime_;  // declared first: it goes after the queue
  QueueSender<MeetCommand> commands_;
  MeetEvents events_;
  SharedZustand state_;
};

// The WebSocket address of a meeting server base: "https://h/p" -> "wss://h/p/ws", "http://…" -> "ws://…",
// anything else counts as a host for wss; trailing slashes of the base go.
std::string signalling_address(std::string_view server_base);

// Timing is for tests; the window and the self-tests use the defaults.
Result<SignallingHandle> spawn_signalling_thread(const std::string& server_base, const std::string& room,
                                                 const std::string& password, const std::string& name,
                                                 const std::string& program_number, bool e2e,
                                                 SignallingTiming timing = {});

Error thread_start_error(const std::string& cause);

// --- the window's thin functions over the handle ---
// Everything waiting, oldest first, without blocking.
std::vector<MeetEvent> drain_meet_events(const SignallingHandle& handle);
Zustand snapshot_meet_state(const SignallingHandle& handle);
void send_meet_command(const SignallingHandle& handle, bool on, const std::string& program_number);
void send_chat(const SignallingHandle& handle, std::string text);
void raise_hand(const SignallingHandle& handle);
void send_raw(const SignallingHandle& handle, nlohmann::json message);
void admit(const SignallingHandle& handle, std::uint64_t peer);
void leave(const SignallingHandle& handle);

}  // namespace wl
