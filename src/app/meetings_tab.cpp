/*
 * Draws the meetings page as two columns and carries the flow for creating a meeting. The start
 * button hands a worker its own copies of the title and flag, and the worker leaves its outcome in
 * a slot held by App. A later call of apply_meeting_created takes that outcome, fills the join
 * fields, keeps the meeting for display and starts it. The cards are redrawn from App each time,
 * so what is typed or created lives there, and the running list and the join card meet in
 * app.meet_join_id.
 */
#include "app/meetings_tab.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/meeting_start.h"
#include "app/page_card.h"
#include "app/widgets.h"
#include "base/text.h"
#include "meet/meet_api.h"
#include "texts/texts.h"

namespace wl {
namespace {

constexpr float kColumnGap = 16.0f;
constexpr float kTitleWidth = 240.0f, kJoinFieldWidth = 180.0f;
const ImVec2 kFieldPadding(8.0f, 5.0f);
// The slot is taken off the row's click area and holds the 28-point icon button with 6 points to
// spare.
constexpr float kRowHeight = 24.0f, kRowIconSlot = 34.0f;

void section_heading(gui::Frame& frame, std::string_view key) {
  sized_text(frame.fonts().head, 15.5f, current_theme().text, tr(key));
  vertical_space(4.0f);
}

// The id doubles as the name reported to the widget observer. note_widget reads the last item's
// rectangle, so it has to follow the input directly. A null hint selects the plain input.
bool padded_field(const char* id, float width, std::string& text, const char* hint, ImGuiInputTextFlags flags = 0) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kFieldPadding);
  ImGui::SetNextItemWidth(width);
  bool changed = hint ? ImGui::InputTextWithHint(id, hint, &text, flags) : ImGui::InputText(id, &text, flags);
  ImGui::PopStyleVar();
  note_widget(id);
  return changed;
}

std::string meet_error_line(std::string_view error) { return std::string(tr("meet.err")) + ": " + std::string(error); }

// Reads the optional without a test, so the caller must check that created_meeting holds a value.
void created_meeting_block(App& app, gui::Frame& frame) {
  const Meeting& meeting = *app.created_meeting;
  Theme theme = current_theme();
  vertical_space(10.0f);
  horizontal_rule();
  vertical_space(9.0f);
  small_label(tr("meet.id"));
  sized_label(meeting.id, 24.0f, theme.text, frame.fonts().monospace);
  note_widget("created:id");
  vertical_space(4.0f);
  small_label(tr("meet.pw"));
  sized_label(meeting.passwort, 18.0f, theme.text, frame.fonts().monospace);
  note_widget("created:pw");
  vertical_space(10.0f);
  ImGui::PushID("created");
  if (secondary_button(tr("meet.join"))) start_meeting(app, meeting);
  ImGui::SameLine(0, 6.0f);
  if (secondary_button(tr("meet.copy_invite"))) {
    ImGui::SetClipboardText(meeting_invitation_text(meeting).c_str());
    app.status_text = tr("meet.copied");
  }
  ImGui::PopID();
}

void new_meeting_card(App& app, gui::Frame& frame) {
  padded_field("##meet_title", kTitleWidth, app.meet_title, tr("meet.title_hint"));
  vertical_space(8.0f);
  check_box(app.meet_e2e, tr("meet.e2e"));
  vertical_space(4.0f);
  small_label(tr(app.meet_e2e ? "meet.e2e_on" : "meet.e2e_off"));
  vertical_space(8.0f);
  // Disabled while the server is asked, so a second click starts nothing.
  if (secondary_button(tr("meet.start"), !app.meeting_create_busy->load())) start_meeting_create(app);
  if (app.created_meeting) created_meeting_block(app, frame);
}

void join_meeting_card(App& app, gui::Frame& frame) {
  Theme theme = current_theme();
  small_label(tr("meet.id"));
  {
    // The braces end the monospace font before the password label is drawn.
    FontSizeScope size(frame.fonts().monospace, 16.0f);
    padded_field("##join_id", kJoinFieldWidth, app.meet_join_id, "123-456-789");
  }
  vertical_space(6.0f);
  small_label(tr("meet.pw"));
  padded_field("##join_pw", kJoinFieldWidth, app.meet_join_password, nullptr, ImGuiInputTextFlags_Password);
  vertical_space(10.0f);
  check_box(app.meet_offer_control, tr("meet.offer"));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("meet.offer_tip"));
  vertical_space(8.0f);
  ImGui::PushID("join");
  if (secondary_button(tr("meet.join"))) {
    if (auto meeting = meeting_to_join(app.meet_join_id, app.meet_join_password)) {
      start_meeting(app, std::move(*meeting));
    } else {
      app.status_text = tr("meet.need_id");
    }
  }
  ImGui::PopID();
  vertical_space(8.0f);
  wrapped_label(tr("meet.note"), 11.5f, theme.muted);
}

// The whole row answers a click (with the pointing hand); so does its icon at the right end.
bool running_meeting_row(const Meeting& meeting, std::size_t index, gui::Frame& frame) {
  Theme theme = current_theme();
  // The index is the ID scope, so rows stay distinct even if two meetings carry the same ID.
  ImGui::PushID(static_cast<int>(index));
  ImVec2 at = ImGui::GetCursorScreenPos();
  // With 300 points available the row takes 266; the floor of 60 keeps the button's width positive
  // in a narrow window.
  float width = std::max(60.0f, ImGui::GetContentRegionAvail().x - kRowIconSlot);
  bool clicked = ImGui::InvisibleButton("##row", ImVec2(width, kRowHeight));
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  note_widget("meeting-row:" + meeting.id);
  // Where the next row begins, kept because the icon, dot and labels below move the cursor back
  // over this row.
  ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SameLine(0, 0);
  ImVec2 icon_at = ImGui::GetCursorScreenPos();
  // The |= still calls the icon button when the row itself was clicked; a short-circuiting ||
  // would leave the icon undrawn for that frame.
  clicked |= icon_tip_button("connect", tr("meet.join"));
  // Back to the row's left edge to draw over the invisible button, (24 - 12) / 2 = 6 points down.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (kRowHeight - 12.0f) * 0.5f));
  status_dot(true);
  ImGui::SameLine(0, 6.0f);
  sized_label(one_line_text(meeting.id), 13.0f, theme.text, frame.fonts().monospace);
  if (!is_blank(meeting.titel)) {
    ImGui::SameLine(0, 8.0f);
    // The title may run to 6 points before the icon; when a long ID has used up the room, the
    // width becomes 0 instead of negative.
    float left = std::max(0.0f, icon_at.x - ImGui::GetCursorScreenPos().x - 6.0f);
    clipped_label(meeting.titel, 12.0f, theme.muted, left);
  }
  ImGui::SetCursorScreenPos(after);
  // An empty item at the restored position, so the layout continues from a submitted item and not
  // from a bare cursor move.
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::PopID();
  return clicked;
}

void running_meetings_card(App& app, gui::Frame& frame) {
  Theme theme = current_theme();
  // Error and list come from separate holders, so an error line can stand above rows that are
  // still held; the "none" text needs both to be empty.
  std::string error = app.my_meetings_status->get();
  std::vector<Meeting> meetings = app.my_meetings->get();
  if (!error.empty()) {
    sized_label(meet_error_line(error), 12.0f, theme.accent2);
    note_widget("running:error");
  } else if (meetings.empty()) {
    sized_label(tr("meet.none"), 12.0f, theme.muted);
    note_widget("running:none");
  }
  for (std::size_t i = 0; i < meetings.size(); ++i) {
    // Only the ID: the password field keeps what it holds.
    if (running_meeting_row(meetings[i], i, frame)) app.meet_join_id = meetings[i].id;
    vertical_space(3.0f);
  }
  vertical_space(6.0f);
  // Clearing the flag is the request for a new list, the same one apply_meeting_created makes.
  if (secondary_button(tr("meet.refresh"))) app.my_meetings_started = false;
}

}  // namespace

std::optional<Meeting> meeting_to_join(std::string_view id, std::string_view password) {
  std::string trimmed_id = trimmed(id);
  if (trimmed_id.empty()) return std::nullopt;
  // Only ID and password are filled in; the other fields keep their defaults.
  Meeting meeting;
  meeting.id = std::move(trimmed_id);
  meeting.passwort = std::string(password);
  return meeting;
}

// The worker captures copies of the title and flag and its own handles on slot and busy flag, not
// App itself, so typing on during the request does not change it.
bool start_meeting_create(App& app) {
  return start_exclusive(app.meeting_create_busy,
                         [title = app.meet_title, e2e = app.meet_e2e, slot = app.meeting_create_result,
                          busy = app.meeting_create_busy] { leave_outcome(slot, busy, create_meeting(title, e2e)); });
}

void apply_meeting_created(App& app) {
  std::optional<Result<Meeting>> answer = take_outcome(app.meeting_create_result);
  if (!answer) return;
  // A failure changes only the notice: the join fields and an earlier created meeting stay as they
  // were.
  if (!*answer) {
    app.status_text = meet_error_line(answer->error_text());
    return;
  }
  Meeting meeting = std::move(**answer);
  app.meet_join_id = meeting.id;
  app.meet_join_password = meeting.passwort;
  // Copied here because the next line moves the meeting away; the join fields above are filled
  // first for the same reason.
  app.created_meeting = meeting;
  start_meeting(app, std::move(meeting));
  // Set after start_meeting, so this notice stands whatever that call wrote to the status text.
  app.status_text = tr("meet.created");
  app.my_meetings_started = false;
}

void meetings_tab(App& app, gui::Frame& frame) {
  float total = std::max(300.0f, ImGui::GetContentRegionAvail().x);
  // A width of 616 gives (616 - 16) / 2 = 300 points for each column.
  float column = (total - kColumnGap) * 0.5f;
  // The group makes heading and card one item, so SameLine puts the right column beside both and
  // not beside the card alone.
  ImGui::BeginGroup();
  section_heading(frame, "meet.new");
  settings_card("##new_meeting", column, [&] { new_meeting_card(app, frame); });
  ImGui::EndGroup();
  ImGui::SameLine(0, kColumnGap);
  ImGui::BeginGroup();
  section_heading(frame, "meet.join_head");
  settings_card("##join_meeting", column, [&] { join_meeting_card(app, frame); });
  vertical_space(12.0f);
  section_heading(frame, "meet.running");
  settings_card("##running_meetings", column, [&] { running_meetings_card(app, frame); });
  ImGui::EndGroup();
}

}  // namespace wl
