/*
 * Each fake writes into state the test can still reach after the fake has been handed over: the
 * two devices share a log through a shared_ptr, and the outbox is its own record. Injected mouse,
 * key and character calls land in one vector, so their relative order is kept. The clipboard and
 * outbox lock a mutex on each access, while the injection log has none and must be read when no
 * other thread injects.
 */
#pragma once
// Injector and clipboard stand-ins that record what the control loop asks of the desktop.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/clipboard/text_clipboard.h"
#include "platform/input/input_injector.h"
#include "shared/host_state.h"
#include "wire/wire_message.h"

namespace wl::test {

struct TypedCharacter {
  char32_t character;
  bool down;
  bool operator==(const TypedCharacter&) const = default;
};

using Injected = std::variant<MouseEvent, KeyEvent, TypedCharacter>;

struct InjectionLog {
  std::vector<Injected> events;
  VirtualScreen screen{0, 0, 1920, 1080};
  int secure_attention_calls = 0;
};

class FakeInjector final : public InputInjector {
 public:
  explicit FakeInjector(std::shared_ptr<InjectionLog> log) : log_(std::move(log)) {}
  void send_mouse(const MouseEvent& event) override { log_->events.emplace_back(event); }
  void send_key(const KeyEvent& event) override { log_->events.emplace_back(event); }
  VirtualScreen virtual_screen() override { return log_->screen; }
  Status type_character(char32_t character, bool down) override {
    log_->events.emplace_back(TypedCharacter{character, down});
    return {};
  }
  bool send_secure_attention() override {
    ++log_->secure_attention_calls;
    // Reports refusal although the call is counted, so callers take their failure path.
    return false;
  }

 private:
  std::shared_ptr<InjectionLog> log_;
};

// Hold the mutex when touching the fields directly. Setting content by hand imitates a copy made
// elsewhere, as it leaves no entry in writes.
struct ClipboardLog {
  std::mutex mutex;
  std::optional<std::string> content;
  std::vector<std::string> writes;
  int reads = 0;
};

class FakeClipboard final : public TextClipboard {
 public:
  explicit FakeClipboard(std::shared_ptr<ClipboardLog> log) : log_(std::move(log)) {}
  Result<std::optional<std::string>> read_text() override {
    std::lock_guard lock(log_->mutex);
    ++log_->reads;
    return log_->content;
  }
  Status write_text(std::string text) override {
    std::lock_guard lock(log_->mutex);
    // Copied here before the move below, which would leave nothing reliable to record.
    log_->writes.push_back(text);
    log_->content = std::move(text);
    return {};
  }

 private:
  std::shared_ptr<ClipboardLog> log_;
};

// The open viewer session's outbox, recording what send_to_session queues.
class RecordingOutbox final : public SessionOutbox {
 public:
  bool push(WireMessage message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    return true;
  }
  // Returns a copy and leaves the queue as it is, so later calls still include earlier messages.
  std::vector<WireMessage> taken() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<WireMessage> messages_;
};

}  // namespace wl::test
