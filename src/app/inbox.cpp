/*
 * Polls for a link left by another start of the program and carries it out in this one. The step
 * takes the text, checks and parses it, raises the window and lets std::visit pick the act
 * overload for the link's kind.
 */
#include "app/inbox.h"

#include <variant>

#include "datafiles/device_name.h"
#include "link/link.h"
#include "tray/tray.h"
#include "texts/texts.h"

namespace wl {

namespace {

constexpr auto inbox_interval = std::chrono::milliseconds(900);

void act(App& app, const link::ControlLink& target) {
  app.hand_over_connection(target.id);
}

void act(App& app, const link::MeetLink& target) {
  app.page = Page::Meetings;
  app.meet_join_id = target.room;
  app.meet_join_password = target.pass;
  // Joining it is the meeting window's part.
}

void act(App& app, const link::SetupLink& target) {
  SetupClaim claim;
  claim.code = target.code;
  claim.name = device_display_name();
  app.setup_claim = std::move(claim);
}

}  // namespace

bool inbox_text_acceptable(std::string_view text) {
  if (text.size() > inbox_link_limit || !is_valid_utf8(text)) return false;
  for (unsigned char c : text) {
    // The byte is unsigned, so UTF-8 bytes from 0x80 up pass; as signed values they would count as
    // below 0x20.
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

void act_on_link(App& app, const std::string& link_text) {
  auto target = link::parse_link(link_text);
  if (!target) return;
  std::visit([&](const auto& kind) { act(app, kind); }, *target);
}

void raise_home_window(gui::Frame& frame) {
  frame.set_visible(true);
  frame.focus();
  tray::set_hidden_in_tray(false);
}

void take_inbox_link_step(App& app, gui::Frame& frame) {
  if (!app.takes_inbox_links) return;
  if (app.now() - app.inbox_checked_at < inbox_interval) return;
  // Set before the read, so an empty or failed read also waits the full interval.
  app.inbox_checked_at = app.now();
  auto text = link::take_inbox_link();  // deletes the file
  // Checked before raising, so junk never brings the window forward.
  if (!text || !inbox_text_acceptable(*text) || !link::parse_link(*text)) return;
  raise_home_window(frame);
  act_on_link(app, *text);
}

}  // namespace wl
