/*
 * Turns friend records, requests and result events into finished strings and flags, so that
 * drawing needs no decisions of its own. Lengths are measured in code points with ICU's UTF-8
 * decoder, and the current time is passed in, so equal input gives equal rows. Events are reduced
 * to a single notice text that the caller owns.
 */
#include "freunde/friend_rows.h"

#include <unicode/utf8.h>

#include "base/text.h"
#include "datafiles/device_name.h"
#include "freunde/targets.h"
#include "partners/book.h"

namespace wl {
namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    // Looks at the output rather than at an index, so empty leading parts leave no separator in
    // front.
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Byte offset after the first `count` code points (an invalid byte counts as one).
std::size_t offset_after_code_points(std::string_view text, std::size_t count) {
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::size_t n = 0; n < count && at < length; ++n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, length, c);
    (void)c;
  }
  return static_cast<std::size_t>(at);
}

// Steps through the text with the same decoder as offset_after_code_points, so the length test and
// the cut in shown_request_message agree on what one character is.
std::size_t code_points(std::string_view text) {
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  std::size_t n = 0;
  while (at < length) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, length, c);
    (void)c;
    ++n;
  }
  return n;
}

}  // namespace

FriendRow friend_row(const Freund& f, std::int64_t now_ms) {
  FriendRow row;
  row.title = friend_display_name(f);
  row.online = f.online;
  row.can_connect = f.online && !f.tnid.empty();
  std::vector<std::string> parts;
  // Leaves the handle out when the title may already show it: the name "@anna" with the handle
  // "anna" adds no part.
  if (!f.handle.empty() && trimmed(f.name) != "@" + f.handle) parts.push_back("@" + f.handle);
  if (f.tnid.empty()) {
    parts.push_back("kein Tarnovelle-PC");
  } else {
    std::string id = format_id(f.tnid);
    // The device list includes the PC whose ID is shown, so three devices read "+2 PC". The test
    // for two or more also keeps the unsigned subtraction from wrapping on an empty list.
    if (f.geraete.size() >= 2) id += " +" + std::to_string(f.geraete.size() - 1) + " PC";
    parts.push_back(std::move(id));
    parts.push_back(f.online ? "online" : relative_time_text(static_cast<std::int64_t>(f.gesehen), now_ms));
  }
  row.details = joined(parts, " · ");
  if (f.geraete.size() >= 2) {
    for (const auto& d : f.geraete) {
      row.device_lines.push_back(format_id(d.tnid) + "  " + d.label + (d.online ? "  (online)" : ""));
    }
  }
  return row;
}

std::string shown_request_message(std::string_view message) {
  if (code_points(message) <= kRequestMessageShown) return std::string(message);
  // Cuts one short of the limit to leave room for the ellipsis: 91 code points become 89 plus "…",
  // which is 90 again.
  return std::string(message.substr(0, offset_after_code_points(message, kRequestMessageShown - 1))) + "…";
}

std::string incoming_request_title(const Anfrage& a) { return request_display_name(a) + " möchte dein Freund sein"; }

std::string outgoing_request_text(const Anfrage& a) {
  return "an " + request_display_name(a) + " – wartet auf Zustimmung";
}

// The numbers must match the success kinds in the workers' Action table. For 1 to 5 the text is a
// name put into a sentence; for 6 it is already the full message.
std::optional<std::string> friend_event_notice(const FriendEvent& event) {
  switch (event.kind) {
    case 1: return "Anfrage an " + event.text + " ist raus.";
    case 2: return event.text + " hatte dich auch gefragt - ihr seid jetzt Freunde.";
    case 3: return event.text + " ist jetzt dein Freund.";
    case 4: return "Anfrage von " + event.text + " abgelehnt.";
    case 5: return event.text + " entfernt.";
    case 6: return event.text;
    default: return std::nullopt;
  }
}

void apply_friend_events(const std::vector<FriendEvent>& events, std::string& notice) {
  for (const auto& event : events) {
    // An event without a notice leaves the earlier text standing, and so does an empty list.
    if (auto text = friend_event_notice(event)) notice = std::move(*text);
  }
}

}  // namespace wl
