#pragma once
// The desktop's clipboard text (the X CLIPBOARD selection), usable from any thread without a window.
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace wl {

class TextClipboard {
 public:
  virtual ~TextClipboard() = default;
  // The clipboard's text as UTF-8; none when the clipboard holds no text.
  virtual Result<std::optional<std::string>> read_text() = 0;
  // Makes `text` the clipboard's content; it is served until another program takes the clipboard.
  virtual Status write_text(std::string text) = 0;
};

// A clipboard on its own connection to the X display named by `display` (DISPLAY when empty).
Result<std::unique_ptr<TextClipboard>> open_x11_clipboard(const std::string& display = {});

}  // namespace wl
