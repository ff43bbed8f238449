/*
 * Carries out the viewer's messages on the host: mouse, keyboard, clipboard and files. The loop
 * pops one message at a time, lets HostControl act on it with the current capture rectangle, then
 * polls the clipboard for text to send back. HostControl records the keys, buttons and characters
 * it has pressed, so that the end of a session can release them. begin comes first because it puts
 * the file receiver into the shared slot; end also runs from the destructor and takes effect once.
 */
#include "hostside/control_loop.h"

#include <algorithm>
#include <array>
#include <string>

#include "datafiles/folders.h"
#include "shared/host_state.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

// Wire values 30 to 41 are F1 to F12: 30 + 82 = 112 (0x70, the virtual key of F1) and 41 + 82 =
// 123 (0x7B, F12).
constexpr std::uint32_t first_function_value = 30;
constexpr std::uint32_t last_function_value = 41;
constexpr std::uint32_t function_key_offset = 82;

struct NamedKeyRow {
  std::uint32_t value;
  NamedKey key;
};

// Windows virtual-key codes with their extended flag. The flag tells the arrow and navigation keys
// from their twins on the numeric keypad. Values in no row, such as 16, make named_key return
// nothing.
constexpr NamedKeyRow named_keys[] = {
    {1, {0x08, false}},  {2, {0x0D, false}},  {3, {0x09, false}},  {4, {0x1B, false}},  {5, {0x25, true}},
    {6, {0x27, true}},   {7, {0x26, true}},   {8, {0x28, true}},   {9, {0x2E, true}},   {10, {0x24, true}},
    {11, {0x23, true}},  {12, {0x21, true}},  {13, {0x22, true}},  {14, {0x2D, true}},  {15, {0x20, false}},
    {20, {0x10, false}}, {21, {0x11, false}}, {22, {0x12, false}}, {23, {0x5B, true}},
};

// Mouse flags per wire button: down, up, mouse data.
struct ButtonFlags {
  std::uint32_t down;
  std::uint32_t up;
  // Tells the two X buttons apart, since they share the same down and up flags.
  std::int32_t data;
};

ButtonFlags button_flags(std::uint8_t button) {
  switch (button) {
    case 1: return {mouse_flag::right_down, mouse_flag::right_up, 0};
    case 2: return {mouse_flag::middle_down, mouse_flag::middle_up, 0};
    case 3: return {mouse_flag::x_down, mouse_flag::x_up, 1};
    case 4: return {mouse_flag::x_down, mouse_flag::x_up, 2};
    default: return {mouse_flag::left_down, mouse_flag::left_up, 0};
  }
}

// Maps a desktop pixel to 0..65535 across the virtual screen: 960 of 1920 gives 32767. Positions
// outside are clamped to the edge, and an extent of 0 counts as 1 so the division holds.
std::int32_t normalised(std::int64_t position, std::int64_t origin, std::int64_t extent) {
  std::int64_t value = (position - origin) * 65535 / std::max<std::int64_t>(extent, 1);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, 65535));
}

struct KeyStep {
  std::uint16_t virtual_key;
  bool extended;
  bool down;
};

constexpr std::uint16_t vk_shift = 0x10, vk_ctrl = 0x11, vk_alt = 0x12, vk_tab = 0x09, vk_escape = 0x1B,
                        vk_windows = 0x5B, vk_l = 0x4C;

}  // namespace

// Two steps: ten-thousandths of the captured area become a desktop pixel, which is then normalised
// over the whole virtual screen. For x 5000 on a 1920 wide area starting at 1920 the pixel is 960
// + 1920 = 2880; on a desktop 3840 wide from 0 that gives 49151. The 64-bit arithmetic also
// carries negative origins.
MouseEvent absolute_mouse_event(const wire::MouseAbsolute& position, const CaptureRect& area,
                                const VirtualScreen& screen) {
  std::int64_t x = std::int64_t(position.x) * area.width / 10000 + area.x;
  std::int64_t y = std::int64_t(position.y) * area.height / 10000 + area.y;
  return {normalised(x, screen.left, screen.width), normalised(y, screen.top, screen.height), 0,
          mouse_flag::move | mouse_flag::virtual_desk | mouse_flag::absolute};
}

std::optional<NamedKey> named_key(std::uint32_t value) {
  if (value >= first_function_value && value <= last_function_value) {
    return NamedKey{static_cast<std::uint16_t>(value + function_key_offset), false};
  }
  for (const NamedKeyRow& row : named_keys) {
    if (row.value == value) return row.key;
  }
  return std::nullopt;
}

HostControl::HostControl(std::shared_ptr<SharedHostState> shared, OutboxPush push, ControlLoopDevices devices)
    : shared_(std::move(shared)), push_(std::move(push)), devices_(std::move(devices)) {
  // Later code dereferences the injector without a check, so an empty one is replaced here.
  if (!devices_.injector) devices_.injector = null_injector();
}

HostControl::~HostControl() { end(); }

void HostControl::begin() {
  shared_->host_transfers.set({});
  // Copied so that the reply holds no pointer to this object; the receiver is shared through the
  // slot and can outlive it.
  OutboxPush push = push_;
  auto reply = [push](WireMessage message) { push(encode_wire_message(message)); };
  receiver_ = std::make_shared<FileReceiver>(shared_, reply, TransferSide::host, devices_.file_timings);
  // The older receiver (if any) is dropped outside the lock: dropping it waits for its senders.
  auto older = shared_->host_file_sender.exchange(receiver_);
}

// Message types without a branch are ignored, as are named keys that named_key does not know. The
// virtual screen is asked for on each absolute move, so a changed desktop layout is followed.
void HostControl::act(const WireMessage& message, const CaptureRect& area) {
  InputInjector& injector = *devices_.injector;
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, wire::MouseAbsolute>) {
          injector.send_mouse(absolute_mouse_event(m, area, injector.virtual_screen()));
        } else if constexpr (std::is_same_v<T, wire::MouseRelative>) {
          if (m.dx != 0 || m.dy != 0) injector.send_mouse({m.dx, m.dy, 0, mouse_flag::move});
        } else if constexpr (std::is_same_v<T, wire::MouseButton>) {
          press_button(m.button, m.down);
        } else if constexpr (std::is_same_v<T, wire::MouseWheel>) {
          injector.send_mouse({0, 0, static_cast<std::int32_t>(std::int64_t(m.notches) * wheel_delta), mouse_flag::wheel});
        } else if constexpr (std::is_same_v<T, wire::Key>) {
          if (!m.named) {
            type_character(m.value, m.down);
          } else if (auto key = named_key(m.value)) {
            inject_key(key->virtual_key, key->extended, m.down);
          }
        } else if constexpr (std::is_same_v<T, wire::RawKey>) {
          inject_key(m.virtual_key, m.extended, m.down);
        } else if constexpr (std::is_same_v<T, wire::SpecialKey>) {
          special_key(m.command);
        } else if constexpr (std::is_same_v<T, wire::ClipboardText>) {
          if (shared_->clipboard_sync.load()) write_clipboard_text(devices_.clipboard, m.text);
        } else if constexpr (std::is_same_v<T, wire::FileStart> || std::is_same_v<T, wire::FileData> ||
                             std::is_same_v<T, wire::FileEnd> || std::is_same_v<T, wire::FileAck>) {
          route_file_message(message);
        }
      },
      message.value);
}

// Goes to whichever receiver the slot holds now, which may belong to a later session. Handling
// runs inside the slot's access, so end cannot empty the slot halfway through a message.
void HostControl::route_file_message(const WireMessage& message) {
  shared_->host_file_sender.with([&](std::shared_ptr<FileReceiver>& receiver) {
    if (receiver) receiver->handle(message);
  });
}

// False means the outbox refused the text, and the control loop then ends. The clipboard is polled
// even with sync switched off; its text is then dropped.
bool HostControl::sync_clipboard() {
  std::optional<std::string> text = poll_clipboard_text(devices_.clipboard);
  if (!text || !shared_->clipboard_sync.load()) return true;
  return push_(encode_wire_message(WireMessage{wire::ClipboardText{std::move(*text)}}));
}

void HostControl::inject_key(std::uint16_t virtual_key, bool extended, bool down) {
  if (down) held_keys_.insert(virtual_key);
  else held_keys_.erase(virtual_key);
  std::uint32_t flags = (extended ? key_flag::extended : 0) | (down ? 0 : key_flag::key_up);
  devices_.injector->send_key({virtual_key, scan_code_of_virtual_key(virtual_key), flags});
}

void HostControl::press_button(std::uint8_t button, bool down) {
  ButtonFlags flags = button_flags(button);
  // Buttons above 4 act as the left one in button_flags, so they are recorded as 0 too: a press of
  // 7 is cleared by a release of 0.
  std::uint8_t held = button <= 4 ? button : 0;
  if (down) held_buttons_.insert(held);
  else held_buttons_.erase(held);
  devices_.injector->send_mouse({0, 0, flags.data, down ? flags.down : flags.up});
}

void HostControl::type_character(std::uint32_t value, bool down) {
  // Drops what is not a Unicode scalar value: anything past 0x10FFFF and the surrogates 0xD800 to
  // 0xDFFF.
  if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF)) return;
  auto character = static_cast<char32_t>(value);
  if (down) held_characters_.insert(character);
  else held_characters_.erase(character);
  (void)devices_.injector->type_character(character, down);
}

void HostControl::special_key(std::uint8_t command) {
  // Each chord releases its keys in reverse order of pressing. Going through inject_key keeps
  // `held_keys_` in step, so nothing of a finished chord stays recorded.
  auto steps = [&](std::initializer_list<KeyStep> list) {
    for (const KeyStep& step : list) inject_key(step.virtual_key, step.extended, step.down);
  };
  std::string word;
  switch (command) {
    case 1:
      // Windows does not let ordinary injected key events trigger this combination, hence a call
      // of its own whose result picks the status text.
      word = devices_.injector->send_secure_attention() ? "Ctrl+Alt+Entf gesendet"
                                                         : "Ctrl+Alt+Entf nicht erlaubt (Host muss als Dienst laufen)";
      break;
    case 2:
      steps({{vk_ctrl, false, true}, {vk_shift, false, true}, {vk_escape, false, true},
             {vk_escape, false, false}, {vk_shift, false, false}, {vk_ctrl, false, false}});
      word = "Task-Manager";
      break;
    case 3:
      steps({{vk_windows, true, true}, {vk_windows, true, false}});
      word = "Windows-Taste";
      break;
    case 4:
      steps({{vk_alt, false, true}, {vk_tab, false, true}, {vk_tab, false, false}, {vk_alt, false, false}});
      word = "Alt+Tab";
      break;
    case 5:
      steps({{vk_windows, true, true}, {vk_l, false, true}, {vk_l, false, false}, {vk_windows, true, false}});
      word = "Gesperrt";
      break;
    case 6:
      release_characters();
      release_held_keys(held_keys_, *devices_.injector);
      // This call is not given `held_buttons_`, so the record is cleared separately.
      // release_everything instead sends an up event for each recorded button.
      release_mouse_buttons(*devices_.injector);
      held_buttons_.clear();
      word = "Eingaben freigegeben";
      break;
    default:
      word = "unbekannt";
      break;
  }
  shared_->set_host_status("Sondertaste: " + word);
}

void HostControl::release_characters() {
  // Calls the injector directly: the member type_character would erase from the set while it is
  // being walked.
  for (char32_t character : held_characters_) (void)devices_.injector->type_character(character, false);
  held_characters_.clear();
}

void HostControl::release_everything() {
  release_characters();
  release_held_keys(held_keys_, *devices_.injector);
  for (std::uint8_t button : held_buttons_) {
    ButtonFlags flags = button_flags(button);
    devices_.injector->send_mouse({0, 0, flags.data, flags.up});
  }
  held_buttons_.clear();
}

void HostControl::end() {
  if (ended_) return;
  ended_ = true;
  // A later session may already have put its own receiver into the slot; that one stays.
  shared_->host_file_sender.with([&](std::shared_ptr<FileReceiver>& slot) {
    if (slot == receiver_) slot.reset();
  });
  // The slot no longer holds this receiver, so no further file message reaches it that way while
  // its transfers are aborted. Input is released last.
  if (receiver_) receiver_->abort_all();
  receiver_.reset();
  release_everything();
}

ControlLoopDevices desktop_control_devices() {
  ControlLoopDevices devices;
  auto injector = open_x11_injector();
  if (injector.ok()) {
    devices.injector = std::move(*injector);
  } else {
    // The session still shows the screen; the log says why the viewer's input has no effect.
    append_capture_log(injector.error_text() + " - Fernsteuerung aus");
    devices.injector = null_injector();
  }
  devices.clipboard = open_clipboard_watch();
  return devices;
}

void run_host_control_loop(InputQueueReceiver input_queue, SharedCaptureRect capture_rect, HostOutbox host_outbox,
                           SharedSessionCells cells, std::shared_ptr<SharedHostState> shared,
                           ControlLoopDevices devices) {
  HostControl control(std::move(shared), [outbox = host_outbox](Bytes bytes) { return outbox.push(std::move(bytes)); },
                      std::move(devices));
  control.begin();
  while (!cells->stop_flag.load(std::memory_order_relaxed)) {
    // The bounded wait lets the stop flag and the clipboard be checked even when the viewer sends
    // nothing.
    std::optional<WireMessage> message = input_queue.pop_for(control_wait);
    if (message) {
      // The rectangle is fetched per message, so positions follow a monitor switch made by the
      // capture thread.
      control.act(*message, capture_rect->get());
    } else if (input_queue.closed()) {
      // Looked at only when no message came, so messages still delivered after closing are acted
      // on first.
      break;
    }
    if (!control.sync_clipboard()) break;
  }
  control.end();
}

void host_control_loop(InputQueueReceiver input_queue, SharedCaptureRect capture_rect, HostOutbox host_outbox,
                       SharedSessionCells cells, std::shared_ptr<SharedHostState> shared) {
  run_host_control_loop(std::move(input_queue), std::move(capture_rect), std::move(host_outbox), std::move(cells),
                        std::move(shared), desktop_control_devices());
}

}  // namespace wl
