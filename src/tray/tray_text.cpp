#include <cctype>

#include "base/build_settings.h"
#include "datafiles/folders.h"
#include "partners/book.h"
#include "tray/tray.h"

namespace wl::tray {
namespace {

constexpr std::string_view ready_line = "Bereit für Verbindungen";

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Length of the UTF-8 sequence that starts with `lead`; a stray byte counts as one character.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xf0 && lead < 0xf8) return 4;
  if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

std::string copy_wide_truncated(std::string_view text, std::size_t units) {
  if (units == 0) return {};
  const std::size_t room = units - 1;
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    if (at + length > text.size()) length = text.size() - at;  // a cut-off sequence ends the text
    const std::size_t wide = length == 4 ? 2 : 1;              // beyond the BMP: a surrogate pair
    if (used + wide > room) break;
    used += wide;
    at += length;
  }
  return std::string(text.substr(0, at));
}

TrayTooltip tray_tooltip_text(const SharedHostState* shared) {
  if (!shared) return {0, app_name};
  const std::string id = shared->own_id.get();
  const std::string session = shared->session_status.get();
  const std::string status = shared->host_status.get();
  // The host's own session texts never say "Sitzung mit", so the host's flag counts as well.
  const bool in_session = shared->viewer_running.load() || shared->host_session_running.load() ||
                          lower_ascii(session).find("sitzung mit") != std::string::npos;
  const int icon = in_session ? 2 : (id.empty() ? 0 : 1);
  const std::string line1 = id.empty() ? status : "ID " + format_id(id);
  const std::string line2 = in_session ? session : std::string(ready_line);
  return {icon, std::string(app_name) + " " + build::version + "\n" + line1 + "\n" + line2};
}

}  // namespace wl::tray
