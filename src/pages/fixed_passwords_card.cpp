/*
 * Draws the card of fixed passwords and applies the user's edits to app.fixed_passwords. Each row
 * reports what happened to it as a RowAction; fixed_passwords_card collects these, deletes after
 * the loop, draws the add row and then saves at most once per frame. New and edited passwords both
 * pass through fixed_password_refusal, whose text key ends up in status_text. At most one row is
 * revealed at a time: shown_fixed_password holds its index and shown_fixed_edit the text being
 * edited, and the two must be set and cleared together.
 */
#include "pages/fixed_passwords_card.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

#include "app/app.h"
#include "app/widgets.h"
#include "base/unicode_text.h"
#include "pages/card_text.h"
#include "platform/gui/clipboard.h"
#include "texts/texts.h"

namespace wl {
namespace {

constexpr float kLabelWidth = 118.0f;
constexpr float kPasswordWidth = 160.0f;
constexpr float kButtonWidth = 28.0f;
constexpr std::size_t kMaxBullets = 16;

std::string bullets_for(const FixedPassword& entry) {
  // An empty password, as a foreign sealed entry has, still shows one bullet; 20 characters show
  // 16, so the row hides the length of long ones.
  std::size_t count = std::clamp<std::size_t>(char_count(entry.pw), 1, kMaxBullets);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "\xE2\x80\xA2";
  return out;
}

// What a row reports for one frame. Deletion is only reported, because the list must not shrink
// while its rows are being drawn.
enum class RowAction { None, Delete, Changed };

// The revealed password in clear, monospace, applied through the checks.
bool revealed_password_field(App& app) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7.0f, 4.0f));
  ImGui::SetNextItemWidth(kPasswordWidth);
  bool edited = ImGui::InputText("##shown", &app.shown_fixed_edit);
  ImGui::PopStyleVar();
  // The checks run only in frames where the text changed, so a refusal is not raised again on each
  // redraw.
  return edited && apply_revealed_password(app);
}

RowAction fixed_password_row(App& app, std::size_t row) {
  Theme theme = current_theme();
  // The reference stays valid for the whole row, since nothing called below adds or removes
  // entries.
  FixedPassword& entry = app.fixed_passwords[row];
  RowAction action = RowAction::None;
  // Gives each row its own scope, as "##label" and "##shown" would otherwise be the same widget in
  // all rows.
  ImGui::PushID(static_cast<int>(row));
  ImGui::SetNextItemWidth(kLabelWidth);
  if (ImGui::InputTextWithHint("##label", tr("set.pw_label_hint"), &entry.label)) action = RowAction::Changed;
  ImGui::SameLine(0.0f, 8.0f);
  // With nothing revealed the optional is empty and equals no row.
  bool revealed = app.shown_fixed_password == row;
  if (revealed) {
    if (revealed_password_field(app)) action = RowAction::Changed;
  } else {
    // Centres the 16-point bullets in the row: with a frame height of 24 and bullets 16 high they
    // move down by 4. The lower bound of zero keeps taller bullets from moving up.
    float line = ImGui::GetFrameHeight(), bullets = ImGui::GetTextLineHeight() * 16.0f / ImGui::GetFontSize();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (line - bullets) * 0.5f));
    sized_label(bullets_for(entry), 16.0f, theme.text);
  }
  float spacing = ImGui::GetStyle().ItemSpacing.x;
  float right = ImGui::GetWindowContentRegionMax().x;
  // Leaves room for three buttons and the two gaps between them: with a spacing of 8 the first
  // starts 3 * 28 + 16 = 100 left of the content edge.
  ImGui::SameLine(right - 3 * kButtonWidth - 2 * spacing);
  if (icon_tip_button("copy", tr("start.copy"))) gui::set_clipboard_text(entry.pw);
  ImGui::SameLine();
  if (icon_tip_button("eye", tr(revealed ? "set.pw_hide" : "set.pw_show"))) toggle_revealed_password(app, row);
  ImGui::SameLine();
  // Overrides a Changed from the same frame; nothing is lost, as a deletion is saved too.
  if (icon_tip_button("trash", tr("set.pw_del"))) action = RowAction::Delete;
  note_widget("fixed.delete." + std::to_string(row));
  ImGui::PopID();
  return action;
}

bool add_fixed_password_row(App& app) {
  ImGui::PushID("add");
  ImGui::SetNextItemWidth(kLabelWidth);
  ImGui::InputTextWithHint("##label", tr("set.pw_label_hint"), &app.new_fixed_label);
  note_widget("fixed.new_label");
  ImGui::SameLine(0.0f, 8.0f);
  ImGui::SetNextItemWidth(kPasswordWidth);
  bool entered = ImGui::InputTextWithHint("##password", tr("set.pw_value"), &app.new_fixed_password,
                                          ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
  note_widget("fixed.new_password");
  ImGui::SameLine(0.0f, 8.0f);
  bool clicked = icon_tip_button("plus", tr("set.pw_add"));
  note_widget("fixed.add");
  ImGui::PopID();
  return (entered || clicked) && submit_fixed_password(app);
}

void divider() {
  Theme theme = current_theme();
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  // Read after the gap above, so the line starts below it. Drawing through the draw list takes up
  // no layout space, which is why a Dummy of the same height follows.
  ImVec2 at = ImGui::GetCursorScreenPos();
  float width = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + 1.0f),
                                            ImGui::GetColorU32(to_imgui_color(theme.border)));
  ImGui::Dummy(ImVec2(0.0f, 1.0f));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
}

}  // namespace

std::optional<std::string_view> fixed_password_refusal(const std::vector<FixedPassword>& list,
                                                       std::string_view candidate,
                                                       std::optional<std::size_t> edited_row) {
  // Counts characters, not bytes, so an umlaut counts once.
  if (char_count(candidate) < kMinFixedPasswordChars) return "set.pw_min";
  if (!edited_row && list.size() >= kMaxFixedPasswords) return "set.pw_max";
  for (std::size_t i = 0; i < list.size(); ++i) {
    // When adding, edited_row is empty and differs from each index, so all rows are compared.
    // Foreign entries have an empty password and cannot match a candidate of six or more
    // characters.
    if (i != edited_row && list[i].pw == candidate) return "set.pw_dup";
  }
  return std::nullopt;
}

bool submit_fixed_password(App& app) {
  std::string candidate(trim_white_space(app.new_fixed_password));
  if (auto refusal = fixed_password_refusal(app.fixed_passwords, candidate)) {
    app.status_text = tr(*refusal);
    return false;
  }
  std::string label(trim_white_space(app.new_fixed_label));
  // With three entries the default is "#4". It follows the list size, so a number can come up
  // again after a deletion; labels need not be unique.
  if (label.empty()) label = "#" + std::to_string(app.fixed_passwords.size() + 1);
  app.fixed_passwords.push_back({std::move(candidate), std::move(label), {}});
  // Reached only on success; after a refusal both fields keep their text for correction.
  app.new_fixed_password.clear();
  app.new_fixed_label.clear();
  return true;
}

bool apply_revealed_password(App& app) {
  if (!app.shown_fixed_password || *app.shown_fixed_password >= app.fixed_passwords.size()) return false;
  std::size_t row = *app.shown_fixed_password;
  std::string candidate(trim_white_space(app.shown_fixed_edit));
  if (auto refusal = fixed_password_refusal(app.fixed_passwords, candidate, row)) {
    app.status_text = tr(*refusal);
    return false;
  }
  FixedPassword& entry = app.fixed_passwords[row];
  // Typing a space at the end leaves the trimmed text the same, so nothing counts as changed and
  // no save follows.
  if (entry.pw == candidate) return false;
  entry.pw = std::move(candidate);
  // The new password replaces the foreign sealed value, so an entry does not carry both.
  entry.foreign_sealed.clear();
  return true;
}

void toggle_revealed_password(App& app, std::size_t row) {
  if (app.shown_fixed_password == row) {
    app.shown_fixed_password.reset();
    app.shown_fixed_edit.clear();
    return;
  }
  app.shown_fixed_password = row;
  app.shown_fixed_edit = app.fixed_passwords[row].pw;
}

void delete_fixed_password(App& app, std::size_t row) {
  if (row < app.fixed_passwords.size()) app.fixed_passwords.erase(app.fixed_passwords.begin() + row);
  // The indexes of later rows shift down: if row 0 goes while row 1 is revealed, the old index
  // would point at another entry.
  app.shown_fixed_password.reset();
  app.shown_fixed_edit.clear();
}

void save_fixed_passwords_noting(App& app) {
  // A failed write does not undo the change in memory; the next save tries the whole list again.
  if (auto saved = save_fixed_passwords(app.fixed_passwords); !saved) app.status_text = saved.error_text();
}

void fixed_passwords_card(App& app) {
  Theme theme = current_theme();
  card_text_wrapped(11.5f, theme.muted, tr("set.pw_perm_tip"));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  bool changed = false;
  // Remembered until the loop is over, because erasing inside it would shift the rows still to be
  // drawn.
  std::optional<std::size_t> deleted;
  for (std::size_t row = 0; row < app.fixed_passwords.size(); ++row) {
    RowAction action = fixed_password_row(app, row);
    if (action == RowAction::Delete) deleted = row;
    if (action == RowAction::Changed) changed = true;
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
  }
  if (app.fixed_passwords.empty()) sized_label(tr("set.pw_empty"), 12.0f, theme.muted);
  if (deleted) {
    delete_fixed_password(app, *deleted);
    changed = true;
  }
  divider();
  if (add_fixed_password_row(app)) changed = true;
  // Comes last so that edits, a deletion and an added entry from the same frame go into one write.
  if (changed) save_fixed_passwords_noting(app);
}

}  // namespace wl
