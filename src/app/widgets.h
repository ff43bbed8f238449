#pragma once
// Small pieces several pages share: icon buttons, the search-text form, the device-list filter and
// the order of the friends list.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "partners/book.h"
#include "presence/presence.h"
#include "theme/theme.h"

struct ImFont;
struct ImDrawListSplitter;

namespace wl {

// Text at a size in points (the current font when none is given), taking its place in the layout.
void sized_text(ImFont* font, float size, Rgba color, std::string_view text);
float text_width(float size, std::string_view text);

// A framed card around what is drawn while it lives: fill and 1-point outline of that corner radius
// behind the content, inner margins left, top, right and bottom; the card spans the available width.
struct CardStyle {
  Rgba fill;
  Rgba stroke;
  float rounding = 10.0f;
  float left = 12.0f, top = 12.0f, right = 12.0f, bottom = 12.0f;
};
class Card {
 public:
  explicit Card(const CardStyle& style);
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;
  // Screen x of the content's right edge, for right-aligned items.
  float content_right() const { return right_; }
  float content_width() const;

 private:
  CardStyle style_;
  ImDrawListSplitter* splitter_;
  float x_ = 0, y_ = 0, width_ = 0, right_ = 0;
};

// A text drawn as a clickable link; true when clicked.
bool link_text(ImFont* font, float size, Rgba color, std::string_view text);
// Sets the cursor so that an item of that width ends at the right edge (screen x), on the current row.
void align_right(float right_edge, float item_width);
// The width ImGui::Button gives a label.
float button_width(std::string_view label);

// A button with the icon (16 pt) and the text (12.5 pt) side by side; filled with `accent` at 16 %
// when active, never filled when inactive (not even hovered or pressed), never outlined. True when
// clicked.
bool icon_text_button(std::string_view icon_name, std::string_view text, bool active);

// A frameless icon button of corner radius 8, at least (size + 14) x (size + 11), with `accent` at
// 16 % behind it at rest while on. True when clicked.
bool icon_toggle_button(bool on, std::string_view icon_name, float size, Rgba tint);

// The accent button of a page: 14.5-point text, at least 200 x 31, radius 10, no outline. Disabled it is
// drawn in `surface` with `muted` text and gives no click.
bool primary_button(std::string_view text, bool enabled = true);
// The same button narrower than 200 where a row must fit into `room` points, never narrower than its
// text with the frame padding.
bool primary_button_within(std::string_view text, float room, bool enabled = true);

// 13.5-point text on `surface` with a 1-point `border` outline, radius 10, at least width x height.
// True when clicked.
bool outline_button(std::string_view text, float width, float height, bool enabled = true);

// 12.5-point `muted` text on `surface` with a 1-point `border` outline, radius 8. True when clicked.
bool secondary_button(std::string_view text, bool enabled = true);
// The width secondary_button takes for this text.
float secondary_button_width(std::string_view text);

// 11.5-point `muted` text: the caption above a field, or a small heading.
void small_label(std::string_view text);

// Text at a size in points and a colour, taking its place in the layout.
void sized_label(std::string_view text, float size, Rgba color, ImFont* font = nullptr);

// Wrapping text at a size and colour, wrapped at `wrap_width` from the cursor (0: the work edge).
void wrapped_label(std::string_view text, float size, Rgba color, float wrap_width = 0);

// Empty vertical space of that many points.
void vertical_space(float points);

// A 1-point line in `border` across the rest of the row.
void horizontal_rule();

// The text on one line at a size, cut with an ellipsis where it would pass `max_width`; pointing at a
// cut text shows it whole as a tooltip. Control characters show as spaces.
void clipped_label(std::string_view text, float size, Rgba color, float max_width, ImFont* font = nullptr);

// The caption (11.5 pt, `muted`) left and the value (12.5 pt, `text`) right-aligned in one row; a value
// too wide for the row is cut with an ellipsis and shown whole as a tooltip. The value can be selected.
void info_row(std::string_view caption, std::string_view value);

// A frameless icon button (15-point icon in `muted`, at least 28 x 24, radius 7, a fill only while
// hovered) with the hover text as a tooltip. Disabled it gives no click and dims its icon.
bool icon_tip_button(std::string_view icon_name, std::string_view tip, bool enabled = true);

// The themed check box over the flag: a click toggles it once and returns true.
bool check_box(bool& flag, std::string_view label);

// "laptop" when the lower-cased name contains "laptop", "book" or "note", else "monitor".
std::string_view device_icon_for_name(std::string_view name);

// The time since `last` (Unix seconds) as the device card shows it, German in both languages; a `last`
// in the future counts as now.
std::string relative_time_text(std::uint64_t last, std::uint64_t now);

// The text with every control character (C0, DEL, C1) replaced by a space, so it stays on one line.
std::string one_line_text(std::string_view text);

// While it lives, the toolkit's own widgets draw the font at this size in points.
class FontSizeScope {
 public:
  FontSizeScope(ImFont* font, float size);
  ~FontSizeScope();
  FontSizeScope(const FontSizeScope&) = delete;
  FontSizeScope& operator=(const FontSizeScope&) = delete;

 private:
  ImFont* font_;
  float kept_scale_;
};

// Where a named widget was laid out this frame, in screen points: shared buttons report their label,
// pages name their fields through `note_widget`. For harnesses that point and click; none by default.
struct WidgetRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
using WidgetObserver = std::function<void(std::string_view name, WidgetRect rect)>;
void set_widget_observer(WidgetObserver observer);
// Reports the last item under this name.
void note_widget(std::string_view name);

// `sess.waiting` as a plain label.
void waiting_label();

// The text as searches compare it: spaces, '-', '.' and '_' dropped, every other code point in its
// full Unicode lower case (one may become several); invalid UTF-8 bytes become U+FFFD.
std::string normalize_search_text(std::string_view text);

// The text in full Unicode lower case (nothing dropped).
std::string unicode_lower(std::string_view text);

// True when the row passes the device list's filter: the normalised search is empty or found in the
// normalised shown name (the name, or the formatted ID when the name is blank) or ID, and the folder
// is empty or equals the row's folder byte for byte.
bool device_matches_filter(std::string_view normalized_search, std::string_view folder, const Partner& row);

// Walks the rows and yields copies of those that pass the filter and whose presence is online (or,
// for the offline walk, unknown or not online).
class FilteredDevices {
 public:
  FilteredDevices(const std::vector<Partner>& rows, std::string normalized_search, std::string folder,
                  const PresenceState& presence, bool online);
  std::optional<Partner> next();

 private:
  const std::vector<Partner>& rows_;
  std::string search_;
  std::string folder_;
  const PresenceState& presence_;
  bool online_;
  std::size_t position_ = 0;
};

FilteredDevices online_filtered_devices(const std::vector<Partner>& rows, std::string normalized_search,
                                        std::string folder, const PresenceState& presence);
FilteredDevices offline_filtered_devices(const std::vector<Partner>& rows, std::string normalized_search,
                                         std::string folder, const PresenceState& presence);

// The friends list order on the two sort keys: online before offline, then the lower-cased display
// names byte for byte (a prefix first).
bool friend_order_by(bool first_online, std::string_view first_name, bool second_online,
                     std::string_view second_name);

// The same on two friend records: each needs an `online` flag and a `friend_display_name` found
// beside its type.
template <class FriendRecord>
bool friend_order(const FriendRecord& first, const FriendRecord& second) {
  return friend_order_by(first.online, friend_display_name(first), second.online, friend_display_name(second));
}

}  // namespace wl
