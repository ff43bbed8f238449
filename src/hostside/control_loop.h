#pragma once
// The host's per-session control thread: injects the viewer's mouse and keyboard input, performs the
// special keys, keeps the clipboard in step with the viewer and routes file messages to the session's
// file receiver.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "base/text.h"
#include "clip/clipboard_watch.h"
#include "hostside/capture_rect.h"
#include "hostside/input_queue.h"
#include "hostside/session_cells.h"
#include "net/async_queue.h"
#include "platform/input/input_injector.h"
#include "vinput/held_keys.h"
#include "xfer/file_receiver.h"

namespace wl {

struct SharedHostState;
struct WireMessage;
namespace wire {
struct MouseAbsolute;
}

inline constexpr std::chrono::milliseconds control_wait{40};

// What the loop injects into and reads from; tests hand in fakes.
struct ControlLoopDevices {
  std::unique_ptr<InputInjector> injector;
  ClipboardWatch clipboard{nullptr};
  FileTransferTimings file_timings;
};

// The desktop's injector (one that drops everything when there is no display) and clipboard.
ControlLoopDevices desktop_control_devices();

// Queues one encoded wire message for the viewer; false once the queue is closed.
using OutboxPush = std::function<bool(Bytes)>;

// The absolute pointer position (0..10000 of the captured area) as a move over the virtual desktop.
MouseEvent absolute_mouse_event(const wire::MouseAbsolute& position, const CaptureRect& area,
                                const VirtualScreen& screen);

struct NamedKey {
  std::uint16_t virtual_key;
  bool extended;
};
// The virtual key of a named-key value; none for values without one.
std::optional<NamedKey> named_key(std::uint32_t value);

class HostControl {
 public:
  HostControl(std::shared_ptr<SharedHostState> shared, OutboxPush push, ControlLoopDevices devices);
  ~HostControl();
  HostControl(const HostControl&) = delete;
  HostControl& operator=(const HostControl&) = delete;

  // Empties the host's transfer rows and puts a fresh file receiver into its slot.
  void begin();
  // Acts on one message of the viewer.
  void act(const WireMessage& message, const CaptureRect& area);
  // Sends a changed local clipboard text; false when the outbox is closed.
  bool sync_clipboard();
  // Aborts the session's transfers and lifts every key and button still held.
  void end();

  const HeldKeys& held_keys() const { return held_keys_; }

 private:
  void inject_key(std::uint16_t virtual_key, bool extended, bool down);
  void press_button(std::uint8_t button, bool down);
  void type_character(std::uint32_t value, bool down);
  void special_key(std::uint8_t command);
  void release_characters();
  void release_everything();
  void route_file_message(const WireMessage& message);

  std::shared_ptr<SharedHostState> shared_;
  OutboxPush push_;
  ControlLoopDevices devices_;
  std::shared_ptr<FileReceiver> receiver_;
  HeldKeys held_keys_;
  std::set<std::uint8_t> held_buttons_;
  std::set<char32_t> held_characters_;  // typed characters pressed and not yet released
  bool ended_ = false;
};

// Sending end of the session's queue of encoded wire messages (the same alias as host session start's).
using HostOutbox = QueueSender<Bytes>;

// The session's control thread: runs until the stop flag is set, the input queue is closed or a clipboard
// text cannot be queued any more.
void host_control_loop(InputQueueReceiver input_queue, SharedCaptureRect capture_rect, HostOutbox host_outbox,
                       SharedSessionCells cells, std::shared_ptr<SharedHostState> shared);

// The same loop on the given devices.
void run_host_control_loop(InputQueueReceiver input_queue, SharedCaptureRect capture_rect, HostOutbox host_outbox,
                           SharedSessionCells cells, std::shared_ptr<SharedHostState> shared,
                           ControlLoopDevices devices);

}  // namespace wl
