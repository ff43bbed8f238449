// The buttons, labels, rows and the check box that every page shares, drawn on the toolkit's button
// behaviour so each state gets exactly its fill, outline and text colour.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "app/icons.h"
#include "app/page_card.h"
#include "app/widgets.h"

#include "datafiles/device_name.h"

namespace wl {

namespace {

constexpr float kPrimaryTextSize = 14.5f;
const ImVec2 kPrimaryMinSize(200.0f, 31.0f);
constexpr float kOutlineTextSize = 13.5f;
constexpr float kSecondaryTextSize = 12.5f;
constexpr float kSmallTextSize = 11.5f;
constexpr float kValueTextSize = 12.5f;
constexpr float kTipIconSize = 15.0f;
const ImVec2 kTipMinSize(28.0f, 24.0f);
constexpr float kBoxSize = 17.0f;
constexpr float kBoxLabelOffset = 26.0f;

// One observer for the whole program, created on first use; while it is empty, nothing is
// reported.
WidgetObserver& widget_observer() {
  static WidgetObserver observer;
  return observer;
}

void report_rect(std::string_view name, const ImRect& rect) {
  if (widget_observer()) widget_observer()(name, WidgetRect{rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y});
}

ImU32 u32(Rgba color) { return ImGui::GetColorU32(to_imgui_color(color)); }

// A null font stands for the toolkit's current one throughout these widgets.
ImFont* or_default(ImFont* font) { return font ? font : ImGui::GetFont(); }

// Measures on one line without wrapping. The end pointer is passed along, so the view needs no
// terminating zero.
ImVec2 text_extent(ImFont* font, float size, std::string_view text) {
  return or_default(font)->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// A fill with alpha 0 is not painted at all, and the outline is independent of it.
struct ButtonLook {
  Rgba fill;
  std::optional<Rgba> outline;  // none: no outline
  float rounding = 0;
};

struct ButtonState {
  bool clicked = false;
  bool hovered = false;
  bool held = false;
  ImRect rect;
};

// Takes a rectangle of the size in the layout and senses clicks on it; disabled it senses nothing.
ButtonState sense_button(std::string_view id_text, ImVec2 size, bool enabled) {
  ButtonState state;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The ID comes from the text, so two buttons with the same text in one ID scope would clash;
  // callers separate them with PushID.
  ImGuiID id = window->GetID(id_text.data(), id_text.data() + id_text.size());
  ImVec2 at = window->DC.CursorPos;
  state.rect = ImRect(at, ImVec2(at.x + size.x, at.y + size.y));
  // Space is taken before the visibility test, so a button scrolled out of view still holds its
  // place in the layout.
  ImGui::ItemSize(size);
  if (!enabled) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
  // False when the rectangle is clipped away; the state then keeps its false defaults.
  bool added = ImGui::ItemAdd(state.rect, id);
  if (added) state.clicked = ImGui::ButtonBehavior(state.rect, id, &state.hovered, &state.held);
  if (!enabled) ImGui::PopItemFlag();
  // Callers can rely on a disabled button reporting nothing, whatever the toolkit returned.
  if (!enabled) state.clicked = state.hovered = state.held = false;
  if (state.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Reported for disabled and clipped buttons too, so an observer also learns of those.
  report_rect(id_text, state.rect);
  return state;
}

void paint_frame(const ImRect& rect, const ButtonLook& look) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (look.fill.a != 0) draw->AddRectFilled(rect.Min, rect.Max, u32(look.fill), look.rounding);
  if (look.outline) draw->AddRect(rect.Min, rect.Max, u32(*look.outline), look.rounding, 0, 1.0f);
}

// Text 80 points wide in a 200-point rectangle starts 60 points from its left edge. text_button
// sizes the rectangle from the same measurement, so the text fits.
void paint_centred_text(const ImRect& rect, std::string_view text, float size, Rgba color) {
  ImVec2 extent = text_extent(nullptr, size, text);
  ImVec2 at(rect.Min.x + (rect.GetWidth() - extent.x) * 0.5f, rect.Min.y + (rect.GetHeight() - extent.y) * 0.5f);
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), size, at, u32(color), text.data(), text.data() + text.size());
}

// A text button: at least the minimum size, else the text plus the frame padding.
bool text_button(std::string_view text, float text_size, ImVec2 min_size, const ButtonLook& look, Rgba ink,
                 bool enabled) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImVec2 extent = text_extent(nullptr, text_size, text);
  // With a minimum width of 200 and a frame padding of 8, text of 190 points gives a button of
  // 206, while text of 100 stays at 200.
  ImVec2 size(std::max(min_size.x, extent.x + style.FramePadding.x * 2),
              std::max(min_size.y, extent.y + style.FramePadding.y * 2));
  ButtonState state = sense_button(text, size, enabled);
  paint_frame(state.rect, look);
  paint_centred_text(state.rect, text, text_size, ink);
  return state.clicked;
}

// Covers C0, DEL and C1. For a character encoded as 0xC2 plus one byte, that second byte equals
// the code point, so one_line_text can pass the byte directly.
bool is_control(char32_t c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0); }

}  // namespace

// The size is reached by scaling: a font of base size 15 asked for 12 gets scale 0.8. The scale
// must be set before PushFont, which reads it. It is a change to the shared font object, so scopes
// have to end in reverse order.
FontSizeScope::FontSizeScope(ImFont* font, float size) : font_(or_default(font)), kept_scale_(font_->Scale) {
  font_->Scale = size / font_->FontSize;
  ImGui::PushFont(font_);
}

FontSizeScope::~FontSizeScope() {
  font_->Scale = kept_scale_;  // before the pop, which takes the size from the restored font
  ImGui::PopFont();
}

void set_widget_observer(WidgetObserver observer) { widget_observer() = std::move(observer); }

// Reports the last submitted item, so call it straight after the widget it names.
void note_widget(std::string_view name) {
  if (widget_observer()) report_rect(name, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

// Replaces control characters with spaces so that a name with line breaks stays on one row. The
// result is not longer than the input: a newline becomes one space, and so does the two-byte pair
// 0xC2 0x85.
std::string one_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      out.push_back(' ');
    } else if (byte == 0xc2 && i + 1 < text.size() && is_control(static_cast<unsigned char>(text[i + 1]))) {
      out.push_back(' ');  // C1 controls: U+0080..U+009F
      // Skips the second byte of the pair, which would otherwise be left as broken UTF-8.
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool primary_button_within(std::string_view text, float room, bool enabled) {
  Theme theme = current_theme();
  ButtonLook look{enabled ? theme.accent : theme.surface, std::nullopt, 10.0f};
  // A room of 150 lowers the minimum width from 200 to 150. It is not an upper limit: longer text
  // still widens the button.
  ImVec2 min_size(std::min(kPrimaryMinSize.x, room), kPrimaryMinSize.y);
  return text_button(text, kPrimaryTextSize, min_size, look, enabled ? theme.bg : theme.muted, enabled);
}

bool primary_button(std::string_view text, bool enabled) {
  return primary_button_within(text, kPrimaryMinSize.x, enabled);
}

bool outline_button(std::string_view text, float width, float height, bool enabled) {
  Theme theme = current_theme();
  ButtonLook look{theme.surface, theme.border, 10.0f};
  return text_button(text, kOutlineTextSize, ImVec2(width, height), look, enabled ? theme.text : theme.muted,
                     enabled);
}

// Must measure as secondary_button does, with the same text size and padding and no minimum, or
// rows laid out from this width will not match the button.
float secondary_button_width(std::string_view text) {
  return text_extent(nullptr, kSecondaryTextSize, text).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool secondary_button(std::string_view text, bool enabled) {
  Theme theme = current_theme();
  ButtonLook look{theme.surface, theme.border, 8.0f};
  return text_button(text, kSecondaryTextSize, ImVec2(0, 0), look, theme.muted, enabled);
}

void sized_label(std::string_view text, float size, Rgba color, ImFont* font) {
  font = or_default(font);
  ImVec2 extent = text_extent(font, size, text);
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(font, size, at, u32(color), text.data(), text.data() + text.size());
  // The text is painted straight into the draw list, so this item is what takes up the space and
  // what hover tests and note_widget see.
  ImGui::Dummy(extent);
}

void wrapped_label(std::string_view text, float size, Rgba color, float wrap_width) {
  FontSizeScope sized(nullptr, size);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(color));
  // The toolkit expects a window-relative wrap position, hence the cursor offset. Without a
  // positive width, 0 wraps at the end of the window's content region.
  ImGui::PushTextWrapPos(wrap_width > 0 ? ImGui::GetCursorPosX() + wrap_width : 0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void vertical_space(float points) { ImGui::Dummy(ImVec2(0, points)); }

void horizontal_rule() {
  ImVec2 at = ImGui::GetCursorScreenPos();
  // Ends at the innermost card's inner edge, because the content region would carry the line on to
  // the window's edge.
  float width = std::max(0.0f, row_end_x() - at.x);
  ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + width, at.y), u32(current_theme().border), 1.0f);
  ImGui::Dummy(ImVec2(width, 1.0f));
}

void small_label(std::string_view text) { sized_label(text, kSmallTextSize, current_theme().muted); }

void clipped_label(std::string_view raw, float size, Rgba color, float max_width, ImFont* font) {
  font = or_default(font);
  std::string text = one_line_text(raw);
  ImVec2 extent = text_extent(font, size, text);
  ImVec2 at = ImGui::GetCursorScreenPos();
  float width = std::max(0.0f, std::min(extent.x, max_width));
  // The item comes before the drawing so that both branches occupy the same space. Text of 180
  // points with a limit of 120 takes 120; a negative limit takes 0.
  ImGui::Dummy(ImVec2(width, extent.y));
  if (extent.x <= max_width) {
    ImGui::GetWindowDrawList()->AddText(font, size, at, u32(color), text.data(), text.data() + text.size());
    return;
  }
  {
    // The toolkit's ellipsis cut works in the current font's size.
    FontSizeScope sized(font, size);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(color));
    ImVec2 end(at.x + width, at.y + extent.y);
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), at, end, end.x, end.x, text.data(),
                              text.data() + text.size(), &extent);
    ImGui::PopStyleColor();
  }
  // Reached only for text that was cut, and tests the item submitted above; the tooltip shows the
  // full single-line text.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
}

void info_row(std::string_view caption, std::string_view raw_value) {
  Theme theme = current_theme();
  std::string value = one_line_text(raw_value);
  // The caption scopes the ID, since each row names its field "##value".
  ImGui::PushID(caption.data(), caption.data() + caption.size());
  float row_left = ImGui::GetCursorScreenPos().x;
  float row_width = std::max(0.0f, row_end_x() - row_left);
  ImVec2 caption_extent = text_extent(nullptr, kSmallTextSize, caption);
  ImVec2 value_extent = text_extent(nullptr, kValueTextSize, value);
  float row_height = std::max(caption_extent.y, value_extent.y);
  float top = ImGui::GetCursorPosY();
  // Caption and value are centred on a common row height: a 12-point caption beside a 14-point
  // value moves down by 1.
  ImGui::SetCursorPosY(top + (row_height - caption_extent.y) * 0.5f);
  sized_label(caption, kSmallTextSize, theme.muted);
  float room = std::max(0.0f, row_width - caption_extent.x - ImGui::GetStyle().ItemSpacing.x);
  float shown = std::min(value_extent.x, room);
  // Right alignment: a row starting at 20 with width 300 and 80 points of value puts the value at
  // 240.
  same_line_at(row_left + row_width - shown);
  ImGui::SetCursorPosY(top + (row_height - value_extent.y) * 0.5f);
  if (value_extent.x > room) {
    clipped_label(value, kValueTextSize, theme.text, room);
  } else {
    // A frameless read-only field: the pointer can select and copy the value.
    FontSizeScope sized(nullptr, kValueTextSize);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(theme.text));
    // One point more than the measured text leaves the field a little slack.
    ImGui::SetNextItemWidth(shown + 1.0f);
    // The field works on the local copy, so the caller's value cannot change.
    ImGui::InputText("##value", &value, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
  }
  // Picks up whichever item the branch above submitted last, the clipped label or the field.
  note_widget("value:" + std::string(caption));
  ImGui::PopID();
}

bool icon_tip_button(std::string_view icon_name, std::string_view tip, bool enabled) {
  Theme theme = current_theme();
  // Joining icon and tip keeps buttons with the same icon apart, and is also the name the observer
  // receives.
  std::string id = std::string(icon_name) + "|" + std::string(tip);
  ButtonState state = sense_button(id, kTipMinSize, enabled);
  // The fill comes only with the pointer: the toolkit's hover and press fills of a button.
  if (state.hovered) {
    ImU32 fill = ImGui::GetColorU32(state.held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered);
    ImGui::GetWindowDrawList()->AddRectFilled(state.rect.Min, state.rect.Max, fill, 7.0f);
  }
  Rgba tint = enabled ? theme.muted : at_percent(theme.muted, 45);
  // Centres the 15-point icon in the 28 by 24 button, at offsets 6.5 and 4.5.
  paint_icon(icon_name, state.rect.Min.x + (kTipMinSize.x - kTipIconSize) * 0.5f,
             state.rect.Min.y + (kTipMinSize.y - kTipIconSize) * 0.5f, kTipIconSize, tint);
  // Asks the toolkit again because sense_button clears hovered when disabled; this way a disabled
  // button still explains itself. No other item may be submitted in between.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    // The length is given explicitly because the view may lack a terminating zero, and a percent
    // sign in the tip stays plain text.
    ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
  }
  return state.clicked;
}

bool check_box(bool& flag, std::string_view label) {
  Theme theme = current_theme();
  ImVec2 label_extent = text_extent(nullptr, ImGui::GetFontSize(), label);
  // Box and label form one click area; the label begins 26 points in, 9 after the 17-point box.
  ImVec2 size(label_extent.x + kBoxLabelOffset, std::max(label_extent.y, kBoxSize));
  ButtonState state = sense_button(label, size, true);
  if (state.clicked) {
    // Flipped before painting, so the new state shows in the same frame.
    flag = !flag;
    // Lets the caller use the toolkit's item-edited queries, as after a built-in check box.
    ImGui::MarkItemEdited(ImGui::GetItemID());
  }
  float middle = state.rect.Min.y + size.y * 0.5f;
  ImVec2 box_min(state.rect.Min.x, middle - kBoxSize * 0.5f);
  ImVec2 box_max(box_min.x + kBoxSize, box_min.y + kBoxSize);
  // A set flag wins over hover, and hover over the theme's resting colour.
  Rgba fill = flag ? theme.accent : state.hovered ? at_percent(theme.accent, 12) : theme.dark ? theme.input : theme.surface;
  Rgba outline = (flag || state.hovered) ? theme.accent : theme.dark ? theme.border : at_percent(theme.muted, 85);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(box_min, box_max, u32(fill), 3.0f);
  draw->AddRect(box_min, box_max, u32(outline), 3.0f, 0, state.hovered ? 2.0f : 1.4f);
  if (flag) {
    ImVec2 centre((box_min.x + box_max.x) * 0.5f, (box_min.y + box_max.y) * 0.5f);
    // The offsets are fixed fractions of the 17-point box (5.1 is 0.3 of it), so a new kBoxSize
    // needs new offsets.
    ImVec2 mark[3] = {ImVec2(centre.x - 5.1f, centre.y), ImVec2(centre.x - 0.765f, centre.y + 4.08f),
                      ImVec2(centre.x + 5.1f, centre.y - 3.825f)};
    draw->AddPolyline(mark, 3, u32(theme.on_accent), ImDrawFlags_None, 2.2f);
  }
  draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                ImVec2(state.rect.Min.x + kBoxLabelOffset, middle - label_extent.y * 0.5f), u32(theme.text),
                label.data(), label.data() + label.size());
  return state.clicked;
}

// Matches anywhere in the name, ignoring case: "My Notebook" gives "laptop". A name with none of
// the words, an empty one included, gives "monitor".
std::string_view device_icon_for_name(std::string_view name) {
  std::string lower = unicode_lower(name);
  for (std::string_view word : {"laptop", "book", "note"}) {
    if (lower.find(word) != std::string::npos) return "laptop";
  }
  return "monitor";
}

// The casts to signed values select the other overload; with unsigned arguments the call would
// come back to this function.
std::string relative_time_text(std::uint64_t last, std::uint64_t now) {
  // The book's own wording, in seconds instead of milliseconds.
  return relative_time_text(static_cast<std::int64_t>(last) * 1000, static_cast<std::int64_t>(now) * 1000);
}

}  // namespace wl
