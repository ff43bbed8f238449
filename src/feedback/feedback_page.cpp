// The feedback card; the sender and the shared send state are in feedback.cpp.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/widgets.h"
#include "base/unicode_text.h"
#include "feedback/feedback.h"
#include "pages/card_text.h"
#include "texts/texts.h"

namespace wl {
namespace {

constexpr float kTextMaxWidth = 430.0f;
constexpr float kContactWidth = 260.0f;

void feedback_kind_buttons(FeedbackKind& kind) {
  if (icon_text_button("shield", tr("fb.bug"), kind == FeedbackKind::Bug)) kind = FeedbackKind::Bug;
  ImGui::SameLine();
  if (icon_text_button("star", tr("fb.idea"), kind == FeedbackKind::Idea)) kind = FeedbackKind::Idea;
}

void feedback_send_row(const SharedHostState& host, FeedbackKind kind, const std::string& text,
                       const std::string& contact, Rgba good, Rgba muted) {
  FeedbackSendState& state = feedback_send_state();
  // The same two conditions under which start_feedback_send accepts a send.
  bool enabled = state.phase.load() != FeedbackPhase::Sending && !trim_white_space(text).empty();
  if (primary_button(tr("fb.send"), enabled) && enabled) start_feedback_send(host, kind, text, contact);
  // Read after the button, because a click that starts a send empties the status and the old
  // message is gone in the same frame.
  std::string status = state.status.get();
  if (!status.empty()) {
    ImGui::SameLine();
    sized_label(status, 11.5f, state.phase.load() == FeedbackPhase::Failed ? muted : good);
  }
}

}  // namespace

void feedback_page(const SharedHostState& host, FeedbackKind& kind, std::string& text, std::string& contact,
                   Rgba good, Rgba muted) {
  FeedbackSendState& state = feedback_send_state();
  // The phase stays Sent until the next send. Without success_taken the text would be emptied in
  // every frame and no new message could be typed.
  if (state.phase.load() == FeedbackPhase::Sent && !state.success_taken) {
    state.success_taken = true;
    text.clear();
  }
  card_text_wrapped(11.5f, muted, tr("fb.intro"));
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  feedback_kind_buttons(kind);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  // The hint below is painted at the same offset of 4 and 2, so both must change together for it
  // to sit where typed text begins.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 2.0f));
  float width = std::min(ImGui::GetContentRegionAvail().x, kTextMaxWidth);
  // Four lines of text plus the padding of 2 above and below.
  ImGui::InputTextMultiline("##feedback_text", &text, ImVec2(width, ImGui::GetTextLineHeight() * 4 + 4.0f));
  ImGui::PopStyleVar();
  // ImGui 1.86 draws no hint in a multi-line field: the hint is painted over the empty field.
  if (text.empty() && !ImGui::IsItemActive()) {
    // Refers to the item drawn last, so no other widget may come between the text field and this.
    ImVec2 at = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 4.0f, at.y + 2.0f),
                                        ImGui::GetColorU32(to_imgui_color(muted)), tr("fb.hint"));
  }
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 4.0f));
  // Holds for the next widget only and must stay ahead of the contact field.
  ImGui::SetNextItemWidth(kContactWidth);
  ImGui::InputTextWithHint("##feedback_contact", tr("fb.contact"), &contact);
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  // Comes after both fields, so a click sends the text as edited in this frame.
  feedback_send_row(host, kind, text, contact, good, muted);
}

}  // namespace wl
