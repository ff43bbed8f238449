#pragma once
// Whole-keyboard capture and pointer hold on X, on a connection of its own.
//
// XInput 2 raw key events on the root window show every key of every keyboard, also while another
// client has the focus; the XTEST slave marks a key as injected. While the grab is on, each physical
// slave keyboard is grabbed: a grabbed slave leaves its master, so its keys reach only us while XTEST
// input (our own host, other tools) still reaches the windows.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "platform/input/virtual_keys.h"

typedef struct _XDisplay Display;

namespace wl {

struct CapturedKeyEvent {
  CapturedKey key;        // virtual key 0: a key the table does not know
  bool down = false;
  bool injected = false;  // from the XTEST slave
  bool right_ctrl = false;
  bool from_grab = false;  // taken by the grab, also when read after it ended (else a raw event)
};

class KeyCapture {
 public:
  // None without a display or without XInput 2.2.
  static std::unique_ptr<KeyCapture> open();
  ~KeyCapture();
  KeyCapture(const KeyCapture&) = delete;
  KeyCapture& operator=(const KeyCapture&) = delete;

  // Hands every pending key event to the sink, without waiting.
  void pump(const std::function<void(const CapturedKeyEvent&)>& sink);
  // Grabs (or lets go of) every physical keyboard; false when grabbing failed.
  bool set_grab(bool on);
  bool grabbed() const { return !grabbed_.empty(); }

  // The pointer's screen position, or none when it cannot be read.
  std::optional<std::pair<int, int>> pointer() const;
  void warp(int x, int y) const;

 private:
  KeyCapture() = default;
  void learn_devices();
  CapturedKey key_of(int keycode) const;

  Display* display_ = nullptr;
  std::shared_ptr<std::atomic<bool>> lost_;
  int opcode_ = 0;
  std::set<int> injected_devices_;
  std::set<int> keyboards_;
  std::set<int> grabbed_;
};

}  // namespace wl
