/*
 * Draws the inside of several dialogs into the window that is current, once per frame. Most
 * functions return a new answer whose flags tell the caller which button was used, and leave
 * acting on it to the caller. Text fields write straight into the strings passed in, so typed text
 * outlives the frame. The incoming request instead stores its answer in the shared host state, and
 * the update notice has nothing to answer.
 */
#include "app/dialog_contents.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <cmath>

#include "app/widgets.h"
#include "base/text.h"
#include "texts/texts.h"

namespace wl {

namespace {

constexpr float kSpinnerRadius = 7.0f;

// Fixes the content width of the dialog window.
void content_width(float width) { ImGui::Dummy(ImVec2(width, 0)); }


// The text wraps beside the spinner: a width of 360 less 14 for the spinner and 6 for the gap
// leaves 340.
void spinner_row(std::string_view text, float width) {
  spinner(kSpinnerRadius);
  ImGui::SameLine(0, 6.0f);
  wrapped_label(text, 13.0f, current_theme().text, width - 2 * kSpinnerRadius - 6.0f);
}

// A one-line field that reports Enter pressed in it.
bool field_with_enter(const char* id, std::string& text, float width, ImGuiInputTextFlags flags = 0) {
  ImGui::SetNextItemWidth(width);
  return ImGui::InputText(id, &text, flags | ImGuiInputTextFlags_EnterReturnsTrue);
}

}  // namespace

// Draws three quarters of a circle whose start angle follows the clock at 6 radians per second,
// about one turn a second at any frame rate. The path lies 1.5 points inside the radius so that
// half of the 2.5 point stroke still fits.
void spinner(float radius) {
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(radius * 2, radius * 2));
  ImVec2 centre(at.x + radius, at.y + radius);
  float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius - 1.5f, start, start + IM_PI * 1.5f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), ImDrawFlags_None, 2.5f);
}

void incoming_request_content(const AccessRequest& request, SharedHostState& shared, int seconds_left) {
  Theme theme = current_theme();
  constexpr float kWidth = 340.0f;
  content_width(kWidth);
  // The literal is split before "chte" because c is a hex digit and would otherwise be read as
  // part of the \xB6 escape; "berein" below is split for the same reason.
  std::string lead = "\xE2\x80\x9E" + one_line_text(request.device_name) + "\xE2\x80\x9C m\xC3\xB6" "chte sich verbinden";
  clipped_label(lead, 16.0f, theme.text, kWidth);
  vertical_space(6.0f);
  small_label("Sitzungscode");
  ImGui::SameLine();
  sized_label(one_line_text(request.code), 22.0f, theme.accent);
  wrapped_label("Lass dir den Code nennen \xE2\x80\x93 stimmt er \xC3\xBC" "berein, redet ihr wirklich miteinander.", 11.5f,
               theme.muted, kWidth);
  vertical_space(6.0f);
  // 1 admits and 2 refuses. Without a click nothing is stored, and the countdown reaching zero
  // gives no answer here.
  if (primary_button("Zulassen")) shared.request_answer.store(1);
  ImGui::SameLine();
  if (outline_button("Ablehnen", 110.0f, 34.0f)) shared.request_answer.store(2);
  // Must directly follow the button, whose rectangle it reads. That rectangle is in screen
  // coordinates, while SetCursorPosY expects window coordinates that include scrolling: a button
  // at 500 in a window at 300, unscrolled, gives 200. With a height of 34 and a text height of 12
  // the countdown then sits at 211.
  float row_top = ImGui::GetItemRectMin().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  float row_height = ImGui::GetItemRectSize().y;
  std::string left = "noch " + std::to_string(seconds_left) + " s";
  ImVec2 left_size = ImGui::GetFont()->CalcTextSizeA(11.5f, FLT_MAX, 0.0f, left.c_str());
  ImGui::SameLine();
  // Right-aligned in the row, centred on the buttons; never over them.
  float right = ImGui::GetStyle().WindowPadding.x + kWidth - left_size.x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right));
  ImGui::SetCursorPosY(row_top + (row_height - left_size.y) * 0.5f);
  sized_label(left, 11.5f, theme.muted);
  note_widget("request-countdown");
}

PasswordPromptAnswer password_prompt_content(std::string& password) {
  PasswordPromptAnswer answer;
  content_width(320.0f);
  wrapped_label(tr("pwask.note"), 12.0f, current_theme().muted, 320.0f);
  vertical_space(8.0f);
  small_label(tr("pwask.pw"));
  bool enter = field_with_enter("##prompt-password", password, 220.0f, ImGuiInputTextFlags_Password);
  note_widget("prompt-password");
  // A password of blanks only disables the button and is refused for Enter too.
  bool usable = !is_blank(password);
  vertical_space(10.0f);
  answer.connect = primary_button(tr("start.connect"), usable) || (enter && usable);
  ImGui::SameLine();
  answer.ask = secondary_button(tr("pwask.ask"));
  ImGui::SameLine();
  answer.cancel = secondary_button(tr("setup.cancel"));
  return answer;
}

// Goes through three stages: result, automatic setup, name form. `done` is tested first, so a
// setup begun from a start link also ends on the result with its OK button; until then it offers
// no button.
SetupDialogAnswer setup_dialog_content(SetupClaim& claim) {
  SetupDialogAnswer answer;
  Theme theme = current_theme();
  constexpr float kWidth = 360.0f;
  content_width(kWidth);
  if (claim.done) {
    wrapped_label(tr_fmt("setup.done", one_line_text(claim.result)), 13.5f, theme.text, kWidth);
    if (!claim.error.empty()) {
      vertical_space(4.0f);
      wrapped_label(claim.error, 12.0f, theme.muted, kWidth);
    }
    vertical_space(10.0f);
    answer.close = primary_button("OK");
    return answer;
  }
  if (claim.from_start_link) {
    spinner_row(tr("setup.auto"), kWidth);
    if (!claim.error.empty()) {
      vertical_space(6.0f);
      wrapped_label(claim.error, 12.0f, theme.muted, kWidth);
    }
    return answer;
  }
  wrapped_label(tr("setup.lead"), 12.0f, theme.muted, kWidth);
  vertical_space(8.0f);
  small_label(tr("setup.name"));
  // Read once, so the button's label, its enabled state and the check below agree within one
  // frame.
  bool busy = claim.busy->load();
  bool enter = field_with_enter("##setup-name", claim.name, 240.0f);
  note_widget("setup-name");
  if (!claim.error.empty()) {
    vertical_space(4.0f);
    wrapped_label(claim.error, 12.0f, theme.muted, kWidth);
  }
  vertical_space(10.0f);
  bool pressed = primary_button(tr(busy ? "setup.working" : "setup.ok"), !busy);
  ImGui::SameLine();
  answer.close = secondary_button(tr("setup.cancel"));
  // Enter does not pass through the disabled button, so `busy` is tested again here. A blank name
  // sets the error, which appears in the next frame because its label is already drawn; a valid
  // name clears the old error and asks the caller to start.
  if ((pressed || enter) && !busy) {
    if (is_blank(claim.name)) {
      claim.error = tr("setup.noname");
    } else {
      claim.error.clear();
      answer.start = true;
    }
  }
  return answer;
}

// Only reports the choice; nothing is removed here.
UninstallAnswer uninstall_content() {
  UninstallAnswer answer;
  Theme theme = current_theme();
  constexpr float kWidth = 340.0f;
  content_width(kWidth);
  wrapped_label(tr("set.uninstall_sure"), 13.0f, theme.text, kWidth);
  vertical_space(4.0f);
  wrapped_label(tr("set.uninstall_keep"), 11.5f, theme.muted, kWidth);
  vertical_space(10.0f);
  answer.confirm = primary_button(tr("set.uninstall_yes"));
  ImGui::SameLine();
  answer.cancel = secondary_button(tr("setup.cancel"));
  return answer;
}

void update_notice_content() {
  content_width(300.0f);
  spinner_row(tr("upd.restart_soon"), 300.0f);
}

}  // namespace wl
