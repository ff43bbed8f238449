/*
 * Draws the start page as a table of two columns and holds the rules for showing the own ID and
 * renewing the session password. Each column is a heading followed by a Card, which paints its
 * frame behind whatever was drawn while it existed. The left column reads the shared host state
 * afresh in each frame; the right one edits the connect fields in App, which the recent list can
 * fill and the buttons act on. Status widgets and buttons are drawn straight from that state, so a
 * change made by a click shows up in the next frame at the latest.
 */
#include "app/start_page.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/game_capture.h"
#include "app/home_frame.h"
#include "app/widgets.h"
#include "crypto/identity.h"
#include "texts/texts.h"

namespace wl {

namespace {

constexpr float kHeadingSize = 15.5f;
constexpr float kCardMargin = 10.0f;
constexpr float kCardRounding = 13.0f;
constexpr float kConnectFieldWidth = 190.0f;
constexpr float kConnectIdTextSize = 17.0f;
constexpr float kRecentPickWidth = 86.0f;
constexpr std::size_t kRecentPickRows = 8;
constexpr float kRecentPickRowWidth = 280.0f;
constexpr char kNoId[] = "\xE2\x80\x93 \xE2\x80\x93 \xE2\x80\x93";  // "– – –"

ImU32 u32(Rgba color) { return ImGui::GetColorU32(to_imgui_color(color)); }

void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

void heading(std::string_view text, const gui::Fonts& fonts) {
  sized_label(text, kHeadingSize, current_theme().text, fonts.head);
  space(3.0f);
}

// Wrapping text at a size and colour, within the current work width.
void wrapped_text(std::string_view text, float size, Rgba color) {
  FontSizeScope sized(nullptr, size);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(color));
  // Position 0 wraps at the right edge of the window's work rectangle, which Card narrows, so the
  // text stays inside the card.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// A card around what is drawn between its construction and its end: the frame is painted behind the
// content once its height is known. Its content width is the column's minus the margins.
class Card {
 public:
  Card() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    kept_work_right_ = window->WorkRect.Max.x;
    // The lower bound keeps the inner width from going negative in a very narrow column. A column
    // 400 wide leaves 380 for the content.
    width_ = std::max(2 * kCardMargin, ImGui::GetContentRegionAvail().x);
    start_ = ImGui::GetCursorScreenPos();
    draw_ = ImGui::GetWindowDrawList();
    // The content goes to channel 1 and the frame later to channel 0, so that merging puts the
    // frame underneath. Channel splitting on one draw list cannot be nested, so a second Card must
    // not start before this one has ended.
    draw_->ChannelsSplit(2);
    draw_->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(start_.x + kCardMargin, start_.y + kCardMargin));
    // Inside the table the available width follows this edge, so clipped labels and the rule stop
    // at the margin. The destructor puts the old edge back.
    window->WorkRect.Max.x = start_.x + width_ - kCardMargin;
    ImGui::BeginGroup();
  }
  ~Card() {
    // Closing the group makes the whole content the last item, and its lower edge gives the card's
    // height. This must come before anything else is submitted.
    ImGui::EndGroup();
    float bottom = ImGui::GetItemRectMax().y + kCardMargin;
    ImGui::GetCurrentWindow()->WorkRect.Max.x = kept_work_right_;
    Theme theme = current_theme();
    draw_->ChannelsSetCurrent(0);
    ImVec2 end(start_.x + width_, bottom);
    draw_->AddRectFilled(start_, end, u32(theme.panel), kCardRounding);
    draw_->AddRect(start_, end, u32(theme.border), kCardRounding, 0, 1.0f);
    draw_->ChannelsMerge();
    // Going back to the start and submitting one item of the card's full size makes the layout
    // continue below the frame, including its bottom margin.
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(ImVec2(width_, bottom - start_.y));
  }
  // A copy would merge the channels and close the group a second time.
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

 private:
  ImDrawList* draw_ = nullptr;
  ImVec2 start_;
  float width_ = 0;
  float kept_work_right_ = 0;
};

void rule_across() {
  ImVec2 at = ImGui::GetCursorScreenPos();
  float width = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + width, at.y), u32(current_theme().border), 1.0f);
  ImGui::Dummy(ImVec2(width, 1.0f));
}

// The German text of a key, whatever the interface language.
std::string_view german_text(std::string_view key) {
  // A key that is not in the table comes back as its own text.
  for (const TextEntry& entry : text_table()) {
    if (entry.key == key) return entry.de;
  }
  return key;
}

void own_id_row(App& app, const gui::Fonts& fonts, const std::string& own_id) {
  Theme theme = current_theme();
  sized_label(shown_own_id(own_id), 26.0f, theme.text, fonts.ui_bold);
  if (own_id.empty()) return;
  ImGui::SameLine();
  // The password row has a copy button too; separate ID scopes keep ImGui from treating the two as
  // one widget.
  ImGui::PushID("own-id");
  if (icon_tip_button("copy", tr("start.copy"))) {
    ImGui::SetClipboardText(format_id(own_id).c_str());
    app.status_text = tr("start.copy");
  }
  note_widget("copy-id");
  ImGui::PopID();
}

void password_row(App& app) {
  Theme theme = current_theme();
  std::string password = app.shared->session_password.get();
  sized_label(password, 20.0f, theme.text);
  ImGui::SameLine();
  // The label above was drawn from the password read at the top, so a renewed one appears with the
  // next frame.
  if (icon_tip_button("refresh", tr("start.new_pw"), can_renew_password(*app.shared))) renew_session_password(app);
  note_widget("renew");
  ImGui::SameLine(0, 2.0f);
  ImGui::PushID("password");
  if (icon_tip_button("copy", tr("start.copy"))) ImGui::SetClipboardText(password.c_str());
  note_widget("copy-password");
  ImGui::PopID();
}

void host_status_rows(App& app) {
  Theme theme = current_theme();
  // The dot needs both an own ID and relay state 1.
  bool registered = !app.shared->own_id.get().empty() && app.shared->relay_state.load() == 1;
  float top = ImGui::GetCursorPosY();
  status_dot(registered);
  note_widget("status-dot");
  ImGui::SameLine();
  ImGui::SetCursorPosY(top);
  clipped_label(app.shared->host_status.get(), 12.0f, theme.muted, ImGui::GetContentRegionAvail().x);
  std::string session_line = app.shared->session_status.get();
  // The comparison uses the German wording and not tr(), so a line with that text is left out in
  // every interface language.
  if (!session_line.empty() && session_line != german_text("start.nosession")) {
    clipped_label(session_line, 12.0f, theme.muted, ImGui::GetContentRegionAvail().x);
    note_widget("session-line");
  }
}

void share_column(App& app, const gui::Fonts& fonts) {
  heading(tr("start.share"), fonts);
  // Declared after the heading, which therefore stays outside the frame. The frame is painted when
  // this function returns.
  Card card;
  std::string own_id = app.shared->own_id.get();
  small_label(tr("start.your_id"));
  own_id_row(app, fonts, own_id);
  space(8.0f);
  small_label(tr("start.password"));
  password_row(app);
  wrapped_text(tr("start.pw_random"), 11.0f, current_theme().muted);
  space(8.0f);
  rule_across();
  space(1.0f);
  space(6.0f);
  host_status_rows(app);
}

std::string row_label(const Partner& row) {
  return is_blank(row.name) ? format_id(row.id) : one_line_text(row.name);
}

void recent_pick(App& app) {
  std::vector<Partner> rows = sorted_partners(app.book.entries);
  // Without known devices neither the combo nor its place on the line is drawn.
  if (rows.empty()) return;
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kRecentPickWidth);
  bool open = ImGui::BeginCombo("##recent", tr("start.recent_short"));
  note_widget("recent");
  if (!open) return;
  // Twelve devices give eight rows, three give three, taken from the front of the sorted list.
  for (std::size_t i = 0; i < std::min(rows.size(), kRecentPickRows); ++i) {
    ImGui::PushID(static_cast<int>(i));
    ImVec2 at = ImGui::GetCursorScreenPos();
    // The selectable has no visible text of its own. It provides the click area, the label is then
    // drawn over it from the same position, and the cursor returns to where the selectable left
    // it.
    if (ImGui::Selectable("##row", false, 0, ImVec2(kRecentPickRowWidth, 0))) {
      app.connect_id = rows[i].id;
      // A device without a stored password empties the field, so the password of an earlier choice
      // is not kept for this one.
      app.connect_password = app.book.password(rows[i].id).value_or("");
    }
    note_widget("recent-row-" + std::to_string(i));
    ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(at);
    clipped_label(row_label(rows[i]), ImGui::GetFontSize(), current_theme().text, kRecentPickRowWidth);
    ImGui::SetCursorScreenPos(after);
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void connect_buttons(App& app) {
  // Both buttons are disabled while a viewer session runs.
  bool idle = !app.shared->viewer_running.load();
  if (primary_button(tr("start.connect"), idle)) app.connect();
  ImGui::SameLine();
  if (outline_button(tr("start.ask"), 120.0f, 30.0f, idle)) app.ask_access();
  // Disabled items normally do not count as hovered; the flag lets the tip show during a session
  // too.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr("start.ask_tip"));
}

void switches(App& app) {
  check_box(app.remember_password, tr("start.remember"));
  ImGui::SameLine(0, 16.0f);
  // The check box edits a local copy. Only a click passes it on, as 1 or 0, and the next frame
  // reads the shared value again.
  bool game = app.shared->game_mode.load();
  if (check_box(game, tr("start.game"))) set_session_mode(app, game ? 1 : 0);
  note_widget("game");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("start.game_tip"));
}

void control_column(App& app, const gui::Fonts& fonts) {
  heading(tr("start.control"), fonts);
  Card card;
  small_label(tr("start.partner"));
  {
    // The larger text ends with this block, so the widgets after it use the normal size.
    FontSizeScope sized(nullptr, kConnectIdTextSize);
    ImGui::SetNextItemWidth(kConnectFieldWidth);
    ImGui::InputText("##partner", &app.connect_id);
  }
  note_widget("partner-id");
  recent_pick(app);
  space(6.0f);
  small_label(tr("start.password"));
  ImGui::SetNextItemWidth(kConnectFieldWidth);
  ImGui::InputTextWithHint("##partner-password", tr("start.pw_hint"), &app.connect_password,
                           ImGuiInputTextFlags_Password);
  note_widget("partner-password");
  space(6.0f);
  connect_buttons(app);
  space(6.0f);
  switches(app);
}

}  // namespace

// "12345678" still gives the dashes, while nine characters such as "497628420" are grouped.
std::string shown_own_id(std::string_view id) { return id.size() < 9 ? std::string(kNoId) : format_id(id); }

bool can_renew_password(const SharedHostState& shared) { return !shared.agent_hosts.load(); }

void renew_session_password(App& app) {
  // The button is already disabled in this case; the check here holds the rule for any other
  // caller.
  if (!can_renew_password(*app.shared)) return;
  std::string fresh = generate_session_password();
  app.shared->session_password.set(fresh);
  // Not saved it stays in effect for this run; a failed save changes nothing else.
  if (app.keep_password) (void)store_session_password(fresh);
}

void start_page(App& app, const gui::Fonts& fonts, const std::function<void()>& after_connect_card) {
  ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchSame;
  // When BeginTable returns false nothing may be drawn, and EndTable must not be called.
  if (!ImGui::BeginTable("##start-page", 2, flags)) return;
  ImGui::TableNextColumn();
  share_column(app, fonts);
  ImGui::TableNextColumn();
  control_column(app, fonts);
  // Calling an empty function would throw, and empty is the default. The connect card is already
  // closed here, so the callback may open cards of its own.
  if (after_connect_card) after_connect_card();
  ImGui::EndTable();
}

}  // namespace wl
