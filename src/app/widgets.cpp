/*
 * Draws small ImGui pieces by hand and holds the text folding behind the device filter and the
 * friends order. Clickable pieces submit a button with a hidden label and paint icon or text over
 * its rectangle; plain text is painted first and then claims its space with a dummy item. Painting
 * through the draw list moves no cursor, so the submitted item alone drives layout and clicks.
 * Strings go to ImGui as begin and end pointers because a string view need not end in a zero.
 * Lower-casing runs code point by code point through ICU, with a predicate choosing what is
 * dropped beforehand.
 */
#include "app/widgets.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cfloat>
#include <utility>

#include "app/icons.h"
#include "texts/texts.h"

namespace wl {

namespace {

constexpr float kButtonIconSize = 16.0f;
constexpr float kButtonTextSize = 12.5f;
constexpr float kActiveFillPercent = 16.0f;
constexpr UChar32 kReplacement = 0xFFFD;

bool dropped_from_search(UChar32 c) { return c == ' ' || c == '-' || c == '.' || c == '_'; }

// One code point in full lower case, appended as UTF-8.
void append_lower(UChar32 c, std::string& out) {
  // Two UTF-16 units hold any code point, since those above U+FFFF take a surrogate pair.
  UChar source[2] = {0, 0};
  int32_t source_length = 0;
  UBool error = false;
  U16_APPEND(source, source_length, 2, c, error);
  // Full lower case can be longer than its source: U+0130 becomes 'i' plus the combining dot
  // U+0307, two units from one.
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t lowered_length = u_strToLower(lowered, 8, source, source_length, "", &status);
  // When the mapping fails, the code point is kept as it was, so no character silently vanishes
  // from the text.
  if (U_FAILURE(status) || error) {
    lowered_length = 0;
    U16_APPEND(lowered, lowered_length, 8, c, error);
  }
  for (int32_t i = 0; i < lowered_length;) {
    UChar32 code;
    U16_NEXT(lowered, i, lowered_length, code);
    // Four bytes are the longest UTF-8 sequence; the append below does no bounds check of its own.
    char bytes[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, code);
    out.append(bytes, static_cast<std::size_t>(length));
  }
}

template <class KeepFn>
std::string lower_code_points(std::string_view text, KeepFn keep) {
  std::string out;
  // The input length is only a first guess, as lower case may need more bytes; the string still
  // grows when it must.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for ill-formed bytes but still moves i forward, so broken
    // input cannot stall the loop.
    if (c < 0) c = kReplacement;
    if (keep(c)) append_lower(c, out);
  }
  return out;
}

// An empty text counts as blank too, because the search then finds nothing either.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// Pushes a button look: one fill for every state, no outline.
struct FlatButtonStyle {
  FlatButtonStyle(ImVec4 fill, float rounding) {
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, rounding);
  }
  ~FlatButtonStyle() {
    // The counts must match the pushes in the constructor, two variables and three colours, or
    // ImGui's style stacks go out of balance.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);
  }
  // A copy would pop the same entries a second time when it is destroyed.
  FlatButtonStyle(const FlatButtonStyle&) = delete;
  FlatButtonStyle& operator=(const FlatButtonStyle&) = delete;
};

ImVec4 fill_or_none(bool filled, Rgba color) {
  // Alpha 0 leaves the button without a visible background while it still takes clicks.
  return filled ? to_imgui_color(at_percent(color, kActiveFillPercent)) : ImVec4(0, 0, 0, 0);
}

}  // namespace

std::string normalize_search_text(std::string_view text) {
  return lower_code_points(text, [](UChar32 c) { return !dropped_from_search(c); });
}

std::string unicode_lower(std::string_view text) {
  return lower_code_points(text, [](UChar32) { return true; });
}

// The search must already have gone through normalize_search_text: a raw "12-34" would never be
// found, because the row's text is compared as "1234". The two cheap tests come first, so rows of
// another folder cost no folding.
bool device_matches_filter(std::string_view normalized_search, std::string_view folder, const Partner& row) {
  if (!folder.empty() && folder != row.group) return false;
  if (normalized_search.empty()) return true;
  std::string shown = blank(row.name) ? format_id(row.id) : row.name;
  // The ID is searched as well as the shown name, so a named device can still be found by its
  // number.
  return normalize_search_text(shown).find(normalized_search) != std::string::npos ||
         normalize_search_text(row.id).find(normalized_search) != std::string::npos;
}

// Rows and presence are kept by reference and must outlive the walk, while the two strings are
// owned. The filter works lazily: nothing is tested until next() is called.
FilteredDevices::FilteredDevices(const std::vector<Partner>& rows, std::string normalized_search, std::string folder,
                                 const PresenceState& presence, bool online)
    : rows_(rows),
      search_(std::move(normalized_search)),
      folder_(std::move(folder)),
      presence_(presence),
      online_(online) {}

std::optional<Partner> FilteredDevices::next() {
  while (position_ < rows_.size()) {
    // Stepping on before the tests lets the next call resume behind this row, whether it was
    // yielded or skipped.
    const Partner& row = rows_[position_++];
    if (!device_matches_filter(search_, folder_, row)) continue;
    auto seen = presence_of(presence_, row.id);
    // A device without a presence entry counts as offline, so each matching row belongs to exactly
    // one of the two walks.
    bool online = seen && seen->online;
    if (online == online_) return row;
  }
  return std::nullopt;
}

FilteredDevices online_filtered_devices(const std::vector<Partner>& rows, std::string normalized_search,
                                        std::string folder, const PresenceState& presence) {
  return FilteredDevices(rows, std::move(normalized_search), std::move(folder), presence, true);
}

FilteredDevices offline_filtered_devices(const std::vector<Partner>& rows, std::string normalized_search,
                                         std::string folder, const PresenceState& presence) {
  return FilteredDevices(rows, std::move(normalized_search), std::move(folder), presence, false);
}

bool friend_order_by(bool first_online, std::string_view first_name, bool second_online,
                     std::string_view second_name) {
  // The names matter only when both flags agree: an online "Zoe" comes before an offline "Adam".
  // Equal flags and names give false both ways, as a sort's strict ordering requires.
  if (first_online != second_online) return first_online;
  return unicode_lower(first_name) < unicode_lower(second_name);
}

bool icon_text_button(std::string_view icon_name, std::string_view text, bool active) {
  Theme theme = current_theme();
  ImFont* font = ImGui::GetFont();
  // The text is measured at the size it is painted with, not the current font size, so the button
  // fits it.
  ImVec2 text_size = font->CalcTextSizeA(kButtonTextSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  const ImGuiStyle& style = ImGui::GetStyle();
  float inner_width = kButtonIconSize + style.ItemInnerSpacing.x + text_size.x;
  float inner_height = std::max(kButtonIconSize, text_size.y);
  ImVec2 size(inner_width + style.FramePadding.x * 2, inner_height + style.FramePadding.y * 2);

  // Text and icon name together form the ID, so buttons in one window may share either of them
  // without clashing.
  ImGui::PushID(text.data(), text.data() + text.size());
  ImGui::PushID(icon_name.data(), icon_name.data() + icon_name.size());
  bool clicked;
  {
    // The inner scope ends the pushed look right after the button, before anything else is drawn.
    FlatButtonStyle look(fill_or_none(active, theme.accent), style.FrameRounding);
    clicked = ImGui::Button("##icon_text", size);
  }
  ImGui::PopID();
  ImGui::PopID();
  // This reads the last submitted item, so no other item may come between the button and this
  // call.
  ImVec2 min = ImGui::GetItemRectMin();
  float icon_x = min.x + style.FramePadding.x;
  // Half of the spare height goes above the icon: in a button 24 high, a 16-point icon starts 4
  // below the top edge.
  paint_icon(icon_name, icon_x, min.y + (size.y - kButtonIconSize) * 0.5f, kButtonIconSize,
             active ? theme.accent : theme.muted);
  ImVec2 text_at(icon_x + kButtonIconSize + style.ItemInnerSpacing.x, min.y + (size.y - text_size.y) * 0.5f);
  ImGui::GetWindowDrawList()->AddText(font, kButtonTextSize, text_at,
                                      ImGui::GetColorU32(to_imgui_color(active ? theme.text : theme.muted)),
                                      text.data(), text.data() + text.size());
  return clicked;
}

bool icon_toggle_button(bool on, std::string_view icon_name, float size, Rgba tint) {
  Theme theme = current_theme();
  // An icon of size 16 gives a 30 x 27 button, leaving 7 points at each side and 5.5 above and
  // below.
  ImVec2 button_size(size + 14.0f, size + 11.0f);
  ImVec4 rest = fill_or_none(on, theme.accent);
  // Only the resting colour is replaced; hovered and pressed keep the colours of the current
  // style, unlike icon_text_button.
  ImGui::PushStyleColor(ImGuiCol_Button, rest);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
  ImGui::PushID(icon_name.data(), icon_name.data() + icon_name.size());
  bool clicked = ImGui::Button("##toggle", button_size);
  ImGui::PopID();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  ImVec2 min = ImGui::GetItemRectMin();
  paint_icon(icon_name, min.x + (button_size.x - size) * 0.5f, min.y + (button_size.y - size) * 0.5f, size, tint);
  return clicked;
}

void waiting_label() { ImGui::TextUnformatted(tr("sess.waiting")); }

void sized_text(ImFont* font, float size, Rgba color, std::string_view text) {
  if (!font) font = ImGui::GetFont();
  ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(font, size, at, ImGui::GetColorU32(to_imgui_color(color)), text.data(),
                                      text.data() + text.size());
  // The dummy item reserves the painted area; without it the next item would be laid out over the
  // text.
  ImGui::Dummy(extent);
}

float text_width(float size, std::string_view text) {
  return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// Opens two nested groups: the outer one makes the whole card a single layout item, the inner one
// measures the content. The destructor closes them in reverse, so a card must end in the window
// where it began, and cards must nest strictly.
Card::Card(const CardStyle& style) : style_(style), splitter_(new ImDrawListSplitter) {
  ImGui::BeginGroup();
  ImVec2 at = ImGui::GetCursorScreenPos();
  x_ = at.x;
  y_ = at.y;
  // The width never falls below both side margins, so the content width cannot turn negative: with
  // 10 points available and margins of 12 and 12, the card is 24 wide and its content 0.
  width_ = std::max(ImGui::GetContentRegionAvail().x, style.left + style.right);
  right_ = x_ + width_ - style.right;
  // The content goes on top; the frame, known only at the end, is painted beneath it.
  splitter_->Split(ImGui::GetWindowDrawList(), 2);
  splitter_->SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
  ImGui::SetCursorScreenPos(ImVec2(x_ + style.left, y_ + style.top));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(content_width());
}

float Card::content_width() const { return width_ - style_.left - style_.right; }

Card::~Card() {
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  // EndGroup turns the content into the last item, whose lower edge gives the card its height.
  float bottom = ImGui::GetItemRectMax().y + style_.bottom;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Channel 0 is merged before channel 1, which puts the frame behind content that was drawn
  // earlier.
  splitter_->SetCurrentChannel(draw, 0);
  ImVec2 min(x_, y_), max(x_ + width_, bottom);
  draw->AddRectFilled(min, max, ImGui::GetColorU32(to_imgui_color(style_.fill)), style_.rounding);
  draw->AddRect(min, max, ImGui::GetColorU32(to_imgui_color(style_.stroke)), style_.rounding, 0, 1.0f);
  splitter_->Merge(draw);
  delete splitter_;
  // The cursor moves to the card's lower edge, and a full-width dummy of no height stretches the
  // outer group over the margins, so the next item starts below the frame.
  ImGui::SetCursorScreenPos(ImVec2(x_, bottom));
  ImGui::Dummy(ImVec2(width_, 0));
  ImGui::EndGroup();
}

bool link_text(ImFont* font, float size, Rgba color, std::string_view text) {
  if (!font) font = ImGui::GetFont();
  ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushID(text.data(), text.data() + text.size());
  // ImGui does not accept an invisible button without extent, so an empty text still gets 1 x 1.
  bool clicked = ImGui::InvisibleButton("##link", ImVec2(std::max(extent.x, 1.0f), std::max(extent.y, 1.0f)));
  ImGui::PopID();
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::GetWindowDrawList()->AddText(font, size, at, ImGui::GetColorU32(to_imgui_color(color)), text.data(),
                                      text.data() + text.size());
  return clicked;
}

void align_right(float right_edge, float item_width) {
  float x = right_edge - item_width;
  ImGui::SameLine();
  // The cursor only ever moves right. With the edge at 400 and a width of 80 the item starts at
  // 320, but if the row already reaches 350 it stays there instead of overlapping.
  if (x > ImGui::GetCursorScreenPos().x) ImGui::SetCursorScreenPos(ImVec2(x, ImGui::GetCursorScreenPos().y));
}

float button_width(std::string_view label) {
  // The last argument leaves out what follows "##", as ImGui does when it draws the label.
  return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x +
         ImGui::GetStyle().FramePadding.x * 2;
}

}  // namespace wl
