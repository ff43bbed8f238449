/*
 * Draws the cards for making setup links and for following them, and starts the jobs behind them.
 * The form fills app fields that start_setup_link trims and packs into a create job. The status
 * card polls through refresh_setup_inbox, then lists app.setup_pending and app.setup_claimed.
 * Create and inbox jobs are handed the same setup_result and account_busy, and neither button nor
 * poll starts one while account_busy is set. All requests need app.account for its token.
 */
#include "pages/setup_cards.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <cstdint>

#include "app/app.h"
#include "app/icons.h"
#include "app/widgets.h"
#include "base/build_settings.h"
#include "base/unicode_text.h"
#include "crypto/identity.h"
#include "pages/card_text.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/gui_window.h"
#include "texts/texts.h"

namespace wl {
namespace {

constexpr float kFieldWidth = 200.0f;
constexpr float kButtonWidth = 28.0f;
// Limits for dragging only; zero lies outside them and is stored to mean unlimited.
constexpr std::uint32_t kMinUses = 1, kMaxUses = 25;

// Ties the padding to a scope so that each push gets exactly one pop. Copying is disabled because
// a copy's destructor would pop a second time.
class FieldMargins {
 public:
  FieldMargins() { ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 4.0f)); }
  ~FieldMargins() { ImGui::PopStyleVar(); }
  FieldMargins(const FieldMargins&) = delete;
  FieldMargins& operator=(const FieldMargins&) = delete;
};

void setup_uses_editor(App& app, Rgba accent) {
  if (app.setup_max_uses != 0) {
    ImGui::SetNextItemWidth(80.0f);
    std::uint32_t value = app.setup_max_uses;
    if (ImGui::DragScalar("##uses", ImGuiDataType_U32, &value, 0.2f, &kMinUses, &kMaxUses, "%u")) {
      app.setup_max_uses = value;
    }
  } else {
    sized_label("\xE2\x88\x9E", 19.0f, accent);  // ∞
  }
  ImGui::SameLine(0.0f, 6.0f);
  bool unlimited = app.setup_max_uses == 0;
  // Switching limits back on starts at 1, as the earlier count is not kept: 7, then unlimited,
  // then limited gives 1.
  if (check_box(unlimited, tr("dep.unlimited"))) app.setup_max_uses = unlimited ? 0 : 1;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("dep.unlimited_tip"));
}

// What a pending row reports for one frame. Copying is already done inside the row; revoking is
// left to the caller, which has the token.
enum class PendingClick { None, Copy, Revoke };

PendingClick pending_setup_row(const SetupPending& link, Rgba accent, Rgba muted) {
  PendingClick click = PendingClick::None;
  icon("refresh", 14.0f, muted);
  ImGui::SameLine();
  sized_label(one_line_text(pending_setup_text(link)), 12.0f, muted);
  std::string address = setup_link_address(link.code);
  std::string shown = one_line_text(address);
  float spacing = ImGui::GetStyle().ItemSpacing.x;
  float right = ImGui::GetWindowContentRegionMax().x;
  // Aligns the link to the right, before two buttons and two gaps: with an edge at 600, a spacing
  // of 8 and a text 200 wide it starts at 600 - 56 - 16 - 200 = 328. The width must be measured at
  // the same 11.5 points used for drawing.
  float link_x = right - 2 * kButtonWidth - 2 * spacing - card_text_width(11.5f, shown);
  ImGui::SameLine(std::max(link_x, ImGui::GetCursorPosX()));
  sized_label(shown, 11.5f, accent);
  ImGui::SameLine();
  if (icon_tip_button("copy", tr("dep.copy"))) {
    // Copies the full address, not the one-line form that is displayed.
    gui::set_clipboard_text(address);
    click = PendingClick::Copy;
  }
  ImGui::SameLine();
  if (icon_tip_button("trash", tr("dep.revoke_tip"))) click = PendingClick::Revoke;
  return click;
}

void claimed_setup_row(const SetupClaimed& device) {
  status_dot(true);
  ImGui::SameLine();
  sized_label(one_line_text(device.name + "  " + format_id(device.id) + "  -  " + tr("dep.done_row")), 12.0f, current_theme().text);
  ImGui::SameLine();
  if (icon_tip_button("copy", one_line_text(device.password))) gui::set_clipboard_text(device.password);
}

}  // namespace

void setup_need_login_card(App& app, Rgba muted) {
  sized_label(tr("dep.need_login"), 12.0f, muted);
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  if (primary_button(tr("dep.to_account"), true)) app.settings_page = SettingsPage::Account;
}

void setup_link_form(App& app, Rgba accent, Rgba muted) {
  card_text_wrapped(12.0f, muted, tr("dep.lead"));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  small_label(tr("dep.pw"));
  {
    // The inner block ends the padding before the button that follows, which keeps its usual size.
    FieldMargins margins;
    ImGui::SetNextItemWidth(kFieldWidth);
    ImGui::InputText("##setup_password", &app.setup_password);
  }
  ImGui::SameLine();
  if (secondary_button(tr("dep.pw_new"))) app.setup_password = generate_session_password();
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  small_label(tr("dep.name_hint"));
  {
    FieldMargins margins;
    ImGui::SetNextItemWidth(kFieldWidth);
    ImGui::InputTextWithHint("##setup_name_hint", tr("dep.name_hint_ph"), &app.setup_name_hint);
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  small_label(tr("dep.count"));
  setup_uses_editor(app, accent);
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  // Read once, so that the button's label and its enabled state agree within the frame.
  bool busy = app.account_busy->load();
  bool enabled = !busy && !trim_white_space(app.setup_password).empty();
  if (primary_button(tr(busy ? "dep.making" : "dep.make"), enabled) && enabled) start_setup_link(app);
  if (!app.setup_message.empty()) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    sized_label(app.setup_message, 12.0f, accent);
  }
}

void setup_status_card(App& app, gui::Frame& frame, Rgba accent, Rgba muted) {
  // Asks for a frame when the next poll falls due, since polling is driven by drawing; no request
  // is made when no poll was started.
  if (refresh_setup_inbox(app)) frame.request_repaint_after(kSetupInboxInterval);
  if (app.setup_pending.empty() && app.setup_claimed.empty()) sized_label(tr("dep.none"), 12.0f, muted);
  bool copied = false;
  // Holds a copy of the code, so the job started after the loop does not depend on the list
  // element.
  std::optional<std::string> revoked;
  for (std::size_t i = 0; i < app.setup_pending.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    PendingClick click = pending_setup_row(app.setup_pending[i], accent, muted);
    ImGui::PopID();
    if (click == PendingClick::Copy) copied = true;
    if (click == PendingClick::Revoke) revoked = app.setup_pending[i].code;
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
  }
  if (copied) app.setup_message = tr("dep.copied");
  if (revoked && app.account) {
    start_revoke_setup_link(SetupRevokeJob{app.shared->relay_url, app.account->token, *revoked});
    // Makes the inbox due at once, so the next free frame polls instead of waiting out the
    // interval.
    app.next_inbox_poll = app.now();
  }
  for (std::size_t i = 0; i < app.setup_claimed.size(); ++i) {
    // The offset keeps these ids apart from those of the pending rows, which also count from 0 in
    // the same window.
    ImGui::PushID(static_cast<int>(1000000 + i));
    claimed_setup_row(app.setup_claimed[i]);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0.0f, 2.0f));
  }
}

bool start_setup_link(App& app) {
  if (!app.account) return false;
  SetupCreateRequest request;
  request.password = std::string(trim_white_space(app.setup_password));
  request.name_hint = std::string(trim_white_space(app.setup_name_hint));
  request.max_uses = app.setup_max_uses;
  // Checked here as well as in the form, so a caller that bypasses the button cannot send an empty
  // password; one made of spaces is empty after trimming.
  if (request.password.empty()) return false;
  return start_create_setup_link(
      SetupCreateJob{app.shared->relay_url, app.account->token, std::move(request), app.setup_result, app.account_busy});
}

bool refresh_setup_inbox(App& app) {
  if (!app.account || app.now() < app.next_inbox_poll || app.account_busy->load()) return false;
  // Set before the job starts, so a start that fails also waits a full interval before the next
  // attempt.
  app.next_inbox_poll = app.now() + kSetupInboxInterval;
  return start_setup_inbox(SetupInboxJob{app.shared->relay_url, app.account->token, app.setup_result, app.account_busy});
}

std::string pending_setup_text(const SetupPending& link) {
  std::string head = link.name_hint.empty() ? link.code : link.name_hint + " (" + link.code + ")";
  std::string waiting = tr("dep.waiting");
  // A single-use link that is still waiting needs no count, so the text ends here.
  if (link.max_uses == 1) return head + " - " + waiting;
  if (link.max_uses == 0) {
    return head + " - " + waiting + " (" + tr_fmt("dep.used_unlimited", std::to_string(link.uses)) + ")";
  }
  // The subtraction is unsigned and would wrap to a huge number if uses exceeded the limit: 3 uses
  // of 2 must give 0. For 2 uses of 5 the count reads "3 (2 von 5)".
  std::uint32_t left = link.uses > link.max_uses ? 0 : link.max_uses - link.uses;
  std::string count = std::to_string(left) + " (" + std::to_string(link.uses) + " von " + std::to_string(link.max_uses) + ")";
  return head + " - " + waiting + " (" + tr_fmt("dep.left", count) + ")";
}

std::string setup_link_address(std::string_view code) {
  // The base must not end in a slash, as one is added here: the code "ab12" gives an address
  // ending in "/setup/ab12".
  return std::string(build::setup_web_base) + "/setup/" + std::string(code);
}

}  // namespace wl
