/*
 * Keeps one side's clipboard in step with a peer's. Writing and polling share the last text, so
 * what one of them handled is not reported by the other.
 */
#include "clip/clipboard_watch.h"

#include <cstdio>

#include "datafiles/folders.h"

namespace wl {

ClipboardWatch::ClipboardWatch(std::unique_ptr<TextClipboard> handle, const Clock& source)
    : next_check(source.steady_now()), clipboard(std::move(handle)), clock(&source) {}

ClipboardWatch open_clipboard_watch(const Clock& clock) {
  auto clipboard = open_x11_clipboard();
  return ClipboardWatch(clipboard.ok() ? std::move(*clipboard) : nullptr, clock);
}

void write_clipboard_text(ClipboardWatch& watch, const std::string& text) {
  if (text == watch.last) return;
  watch.last = text;  // before writing, so the next poll does not send it back
  if (!watch.clipboard) return;
  Status written = watch.clipboard->write_text(text);
  if (written.ok()) return;
  std::string line = "Zwischenablage schreiben fehlgeschlagen: " + written.error_text();
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  append_debug_log(line);
}

std::optional<std::string> poll_clipboard_text(ClipboardWatch& watch) {
  auto now = watch.clock->steady_now();
  if (now < watch.next_check) return std::nullopt;
  // Set before the read, so a failed or empty read also waits the full 600 ms. It counts from now,
  // so a late poll is not followed by a burst of overdue ones.
  watch.next_check = now + clipboard_read_interval;
  if (!watch.clipboard) return std::nullopt;
  auto text = watch.clipboard->read_text();
  if (!text.ok() || !text->has_value()) return std::nullopt;
  std::string& value = **text;
  // Rejected text leaves `last` alone, so an older text copied again afterwards still counts as
  // unchanged.
  if (value.empty() || value.size() > max_clipboard_text || value == watch.last) return std::nullopt;
  watch.last = value;
  return std::move(value);
}

}  // namespace wl
