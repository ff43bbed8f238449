/*
 * Lays out and paints one frame of the home window as fixed panels over a painted backdrop. The
 * transfer strip is measured first, because the rail and the page share the height it leaves.
 * `app.page` ties the panels together: the rail and the search field write it, the header's title
 * and the page area read it. Since the page is drawn last, a click on the rail or a typed search
 * already shows its page in the same frame. Sizes that two functions work out separately, such as
 * the status pill's width, must be changed together.
 */
#include "app/home_frame.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "app/icons.h"
#include "app/transfer_strip.h"
#include "app/widgets.h"
#include "freunde/friends_page.h"
#include "partners/book.h"
#include "platform/gui/gui_texture.h"
#include "texts/texts.h"

namespace wl {

std::span<const std::uint8_t> logo_png();  // embedded at build time from logo.png

namespace {

constexpr float kRailWidth = 56.0f;
constexpr float kHeaderHeight = 48.0f;
constexpr float kColumnMaxWidth = 1180.0f;
const ImVec2 kRailEntrySize(38.0f, 34.0f);
constexpr float kRailEntryRounding = 9.0f;
constexpr float kRailIconSize = 19.0f;
constexpr float kLogoSize = 34.0f;
constexpr float kSearchWidth = 230.0f;
constexpr Rgba kLogoFallback{0x38, 0xbd, 0xf8, 0xff};
constexpr Rgba kFriendsBadge{0xef, 0x44, 0x44, 0xff};
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse;
constexpr int kHaloCircles = 14;
constexpr float kGridStep = 64.0f;

struct RailEntry {
  std::string_view icon;
  std::string_view key;
  Page page;
};
// The order here is the order on the rail from top to bottom. Each key serves as text key, ImGui
// ID and widget note, so it must be unique.
constexpr std::array<RailEntry, 5> kRailEntries{{
    {"home", "nav.start", Page::Start},
    {"devices", "nav.devices", Page::Devices},
    {"meet", "nav.meet", Page::Meetings},
    {"friends", "nav.friends", Page::Friends},
    {"settings", "nav.settings", Page::Settings},
}};

ImU32 u32(Rgba color) { return ImGui::GetColorU32(to_imgui_color(color)); }
bool all_zero(Rgba c) { return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0; }

// Adding 0.5 before the cast rounds to the nearest value: 200 at 0.20 gives 40.5 and becomes 40.
// Alpha is scaled like the colours, which keeps a premultiplied colour consistent.
Rgba scaled_truncated(Rgba c, float factor) {
  auto channel = [factor](std::uint8_t v) {
    float scaled = static_cast<float>(v) * factor + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
  };
  return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

// Opens a fixed panel window; the caller ends it with ImGui::End.
void begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 padding, const Rgba* fill) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGuiWindowFlags flags = kPanelFlags;
  if (fill) {
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui_color(*fill));
  } else {
    // Without a fill the window stays see-through and the backdrop shows behind its content.
    flags |= ImGuiWindowFlags_NoBackground;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(id, nullptr, flags);
  // `Begin` has already taken these values for the panel. Popping them now keeps the panel's
  // padding and missing border away from windows opened inside it, such as the rail's tooltips.
  ImGui::PopStyleVar(3);
  if (fill) ImGui::PopStyleColor();
}

// The logo's texture, made once per GUI context: its GL name sits in the context's storage under a
// fixed key. The texture objects stay alive for the whole run (a context's GL objects go with it).
void* logo_texture() {
  if (ImGui::GetIO().BackendRendererName == nullptr) return nullptr;  // headless: no GL
  constexpr ImGuiID kLogoKey = 0x746e6c6f;  // "tnlo"
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // GL never gives a texture the name 0, so 0 means not made yet. A failed attempt stores nothing
  // and is repeated in the next frame.
  int name = storage->GetInt(kLogoKey, 0);
  if (name == 0) {
    auto made = gui::make_texture(logo_picture());
    if (!made) return nullptr;
    // Holds the shared pointer beyond this call, because the storage keeps only the bare GL name.
    static auto* kept = new std::vector<std::shared_ptr<gui::Texture>>();
    kept->push_back(*made);
    name = static_cast<int>((*made)->gl_id());
    storage->SetInt(kLogoKey, name);
  }
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(name));
}

void draw_logo() {
  float x = (kRailWidth - kLogoSize) * 0.5f;
  ImGui::SetCursorPosX(x);
  if (void* texture = logo_texture()) {
    ImGui::Image(texture, ImVec2(kLogoSize, kLogoSize));
  } else {
    // Takes the same space as the picture, so the rail entries do not move when there is no
    // texture.
    ImGui::Dummy(ImVec2(kLogoSize, kLogoSize));
  }
  // ImGui has already added its item spacing below the logo; it is taken back so that the gap is
  // exactly 10 whatever the style says.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 10.0f);
}

std::string rail_tooltip(std::string_view text, std::size_t open_requests) {
  if (open_requests == 0) return std::string(text);
  return std::string(text) + " (" + std::to_string(open_requests) + " offen)";
}

// The invisible button is the click area and sets the rectangle; all visible parts are painted
// over it by hand. The entry is 38 wide in a rail of 56, so it starts at x = 9.
void rail_entry(App& app, const RailEntry& entry, const Theme& theme, std::size_t open_requests) {
  ImGui::SetCursorPosX((kRailWidth - kRailEntrySize.x) * 0.5f);
  // All entries use the label "##rail"; the pushed key is what tells their buttons apart.
  ImGui::PushID(entry.key.data(), entry.key.data() + entry.key.size());
  bool clicked = ImGui::InvisibleButton("##rail", kRailEntrySize);
  ImGui::PopID();
  note_widget(std::string("rail:") + std::string(entry.key));
  bool hovered = ImGui::IsItemHovered();
  ImVec2 min = ImGui::GetItemRectMin();
  ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  bool selected = app.page == entry.page;
  Rgba fill = selected ? rail_selected_fill(theme) : theme.surface;
  if ((selected || hovered) && !all_zero(fill)) draw->AddRectFilled(min, max, u32(fill), kRailEntryRounding);
  float middle = (min.y + max.y) * 0.5f;
  if (selected) {
    // The marker stands left of the entry, 3 wide and 18 high: with the entry at x = 9 it runs
    // from 2 to 5, still inside the rail.
    draw->AddRectFilled(ImVec2(min.x - 7.0f, middle - 9.0f), ImVec2(min.x - 4.0f, middle + 9.0f), u32(theme.accent),
                        2.0f);
  }
  Rgba tint = selected ? theme.accent : hovered ? theme.text : theme.muted;
  paint_icon(entry.icon, min.x + (kRailEntrySize.x - kRailIconSize) * 0.5f,
             min.y + (kRailEntrySize.y - kRailIconSize) * 0.5f, kRailIconSize, tint);
  bool friends = entry.page == Page::Friends;
  if (friends && open_requests > 0) draw->AddCircleFilled(ImVec2(max.x - 7.0f, min.y + 7.0f), 4.0f, u32(kFriendsBadge));
  if (hovered) {
    std::string tip = rail_tooltip(tr(entry.key), friends ? open_requests : 0);
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    ImGui::SetTooltip("%s", tip.c_str());
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  // The entry is already painted at this point, so its own highlight follows in the next frame.
  if (clicked) app.page = entry.page;
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 4.0f);
}

void nav_rail(App& app, const Theme& theme) {
  draw_logo();
  std::size_t open_requests = start_friends(app)->incoming_requests().size();
  for (const auto& entry : kRailEntries) rail_entry(app, entry, theme, open_requests);
}

// Must match `status_badge`: the same text size of 11.5 and 10 points of space on either side.
// Otherwise the pill no longer ends at the header's right edge.
float pill_width(std::string_view text) { return text_width(11.5f, text) + 20.0f; }

void home_header(App& app, gui::Frame& frame, const Theme& theme, const std::string& own_id, bool has_id) {
  float row_height = kHeaderHeight - 12.0f;
  // Centres an item in the row between y = 6 and 42: a height of 14 gives 6 + (36 - 14) / 2 = 17.
  // It is called anew for each item, because `SameLine` sets the cursor back to the line's own
  // height.
  auto centre_for = [&](float item_height) { ImGui::SetCursorPosY(6.0f + (row_height - item_height) * 0.5f); };

  const char* title = tr(page_title_key(app.page));
  centre_for(16.0f);
  sized_text(frame.fonts().ui_bold, 16.0f, theme.text, title);
  ImGui::SameLine(0, 12.0f);
  centre_for(14.0f);
  icon("search", 14.0f, theme.muted);
  ImGui::SameLine();
  std::string edited = app.search_text;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 4.0f));
  centre_for(ImGui::GetFontSize() + 8.0f);
  ImGui::SetNextItemWidth(kSearchWidth);
  bool changed = ImGui::InputTextWithHint("##search", tr("hdr.search"), &edited);
  ImGui::PopStyleVar();
  if (changed) {
    app.search_text = edited;
    // Typing leads to the device list, while emptying the field stays on the current page. The
    // title above is already drawn and follows a frame later.
    if (!edited.empty()) app.page = Page::Devices;
  }

  PillState pill = pill_state(app.shared->relay_state.load(), has_id, app.shared->agent_hosts.load());
  const char* pill_text = tr(pill.key);
  // The right side is placed from the edge inwards: with the edge at 900 and a pill of 90, the
  // pill starts at 810, and an ID 100 wide starts at 810 - 8 - 100 = 702.
  float right = ImGui::GetWindowContentRegionMax().x;
  float pill_x = right - pill_width(pill_text);
  if (has_id) {
    std::string shown = format_id(own_id);
    float id_x = pill_x - 8.0f - text_width(12.0f, shown);
    ImGui::SameLine();
    ImGui::SetCursorPosX(id_x);
    centre_for(12.0f);
    sized_text(nullptr, 12.0f, theme.muted, shown);
  }
  ImGui::SameLine();
  ImGui::SetCursorPosX(pill_x);
  centre_for(11.5f + 6.0f);
  status_badge(pill.on, pill_text);
}

void page_area(App& app, gui::Frame& frame, PageColumn column) {
  ImGui::Dummy(ImVec2(snapped_margin(column.margin), 0));
  ImGui::SameLine(0, 0);
  // The group makes every line of the page start at the column's left edge; without it only the
  // first line would stand behind the margin.
  ImGui::BeginGroup();
  ImGui::PushItemWidth(column.width);
  ImGui::Dummy(ImVec2(column.width, 0));
  draw_page(app, frame);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
}

float strip_height(std::size_t rows) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The list grows with its rows up to 96 points: at 24 per row, two rows take 48, while five
  // would need 120 and get 96.
  float list = std::min(96.0f, ImGui::GetFrameHeightWithSpacing() * static_cast<float>(rows));
  return style.WindowPadding.y * 2 + ImGui::GetFrameHeight() + style.ItemSpacing.y + list;
}

}  // namespace

// A width of 1400 gives a column of 1180 with a margin of 110; a width of 900 is used in full with
// no margin.
PageColumn page_column(float available_width) {
  PageColumn column;
  column.width = std::min(available_width, kColumnMaxWidth);
  float margin = (available_width - column.width) * 0.5f;
  column.margin = margin > 0 ? margin : 0;
  return column;
}

float snapped_margin(float margin) { return std::round(margin * 32.0f) / 32.0f; }

PillState pill_state(std::uint8_t relay_state, bool has_own_id, bool agent_hosts) {
  // Beside the service the window runs no host session of its own, so its relay state stays 0: the
  // agent's fresh record, which carries the ID only once the agent is registered, stands for it.
  if (has_own_id && (relay_state == 1 || (agent_hosts && relay_state == 0))) return {"st.ready", true};
  // The agent's record stands in only for state 0, so state 2 reports no network even when the
  // agent is there. State 1 without an ID falls through to connecting.
  if (relay_state == 2) return {"st.no_net", false};
  return {"st.connecting", false};
}

std::string header_own_id(App& app) {
  std::string id = app.shared->own_id.get();
  if (!id.empty()) {
    app.last_own_id = id;
    return id;
  }
  // Registered without an ID: none is known any more.
  if (app.shared->relay_state.load() == 1) app.last_own_id.clear();
  return app.last_own_id;
}

Rgba rail_selected_fill(const Theme& theme) { return scaled_truncated(theme.accent, theme.dark ? 0.20f : 0.14f); }

std::string_view page_title_key(Page page) {
  switch (page) {
    case Page::Start: return "nav.start";
    case Page::Devices: return "nav.devices";
    case Page::Friends: return "nav.friends";
    case Page::Settings: return "nav.settings";
    default: return "nav.meet";
  }
}

bool status_badge(bool on, std::string_view text) {
  Theme theme = current_theme();
  constexpr float kTextSize = 11.5f;
  ImVec2 text_size = ImGui::GetFont()->CalcTextSizeA(kTextSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  ImVec2 size(text_size.x + 20.0f, text_size.y + 6.0f);
  // The text is the badge's ID, so two badges with the same text in one window need an outer ID of
  // their own.
  ImGui::PushID(text.data(), text.data() + text.size());
  bool clicked = ImGui::InvisibleButton("##badge", size);
  ImGui::PopID();
  ImVec2 min = ImGui::GetItemRectMin();
  ImVec2 max = ImGui::GetItemRectMax();
  Rgba fill = on ? at_percent(theme.good, 14) : theme.surface;
  Rgba outline = on ? at_percent(theme.good, 60) : theme.border;
  Rgba ink = on ? theme.good : theme.muted;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, u32(fill), 12.0f);
  draw->AddRect(min, max, u32(outline), 12.0f, 0, 1.0f);
  draw->AddText(ImGui::GetFont(), kTextSize, ImVec2(min.x + 10.0f, min.y + 3.0f), u32(ink), text.data(),
                text.data() + text.size());
  return clicked;
}

gui::Picture logo_picture_from(std::span<const std::uint8_t> png) {
  auto decoded = gui::decode_png(png);
  if (decoded) return *decoded;
  gui::Picture fallback;
  fallback.width = 1;
  fallback.height = 1;
  fallback.rgba = {kLogoFallback.r, kLogoFallback.g, kLogoFallback.b, kLogoFallback.a};
  return fallback;
}

gui::Picture logo_picture() { return logo_picture_from(logo_png()); }

void paint_backdrop(ImDrawList* list, const Theme& theme, float x, float y, float width, float height) {
  ImVec2 min(x, y);
  ImVec2 max(x + width, y + height);
  list->AddRectFilled(min, max, u32(theme.bg));
  if (!theme.backdrop_glow) return;
  auto halo = [&](float cx, float cy, float radius, Rgba color) {
    // The circles share a centre and shrink from the full radius to a fourteenth of it. The middle
    // thus gets 14 faint layers and the outer ring one, which makes a soft glow. A channel of 255
    // becomes 3 per layer (3.06 + 0.5, truncated); one below 42 drops to 0.
    ImU32 faint = u32(scaled_truncated(color, 0.012f));
    for (int k = 0; k < kHaloCircles; ++k) {
      float r = radius * static_cast<float>(kHaloCircles - k) / kHaloCircles;
      list->AddCircleFilled(ImVec2(x + cx * width, y + cy * height), r, faint, 64);
    }
  };
  float larger = std::max(width, height);
  // Centres are fractions of the rectangle, radii of its longer side: at 1000 x 600 this halo sits
  // at (180, 30) with a radius of 550.
  halo(0.18f, 0.05f, 0.55f * larger, theme.accent);
  halo(0.92f, 0.75f, 0.50f * larger, theme.accent2);
  for (float line_y = y; line_y < max.y; line_y += kGridStep) {
    // Horizontal lines fade downwards: in a height of 640 the first has strength 10 and the one at
    // 320 has 5. A height of 0 never enters the loop, so the division is not reached.
    float fade = std::clamp(1.0f - (line_y - y) / height, 0.0f, 1.0f);
    auto v = static_cast<std::uint8_t>(std::min(255.0f, std::trunc(10.0f * fade)));
    list->AddLine(ImVec2(x, line_y), ImVec2(max.x, line_y), u32({v, v, v, v}), 1.0f);
  }
  for (float line_x = x; line_x < max.x; line_x += kGridStep) {
    list->AddLine(ImVec2(line_x, y), ImVec2(line_x, max.y), u32({5, 5, 5, 5}), 1.0f);
  }
}

void draw_home_frame(App& app, gui::Frame& frame) {
  Theme theme = current_theme();
  ImVec2 display = ImGui::GetIO().DisplaySize;
  paint_backdrop(ImGui::GetBackgroundDrawList(), theme, 0, 0, display.x, display.y);

  // Fetched once, so the strip's height and its content come from the same rows.
  std::vector<TransferEntry> rows = transfer_rows(*app.shared);
  float strip = rows.empty() ? 0.0f : strip_height(rows.size());
  if (!rows.empty()) {
    begin_panel("##transfers", ImVec2(0, display.y - strip), ImVec2(display.x, strip), ImGui::GetStyle().WindowPadding,
                &theme.panel);
    transfer_panel(*app.shared, rows, frame.fonts().ui_bold);
    ImGui::End();
  }
  float body_height = display.y - strip;

  begin_panel("##rail", ImVec2(0, 0), ImVec2(kRailWidth, body_height), ImVec2(0, 10.0f), &theme.panel);
  nav_rail(app, theme);
  ImGui::End();

  std::string own_id = header_own_id(app);
  begin_panel("##header", ImVec2(kRailWidth, 0), ImVec2(display.x - kRailWidth, kHeaderHeight), ImVec2(14.0f, 6.0f),
              &theme.panel);
  home_header(app, frame, theme, own_id, !own_id.empty());
  ImGui::End();

  ImVec2 central_size(display.x - kRailWidth, body_height - kHeaderHeight);
  begin_panel("##page", ImVec2(kRailWidth, kHeaderHeight), central_size, ImVec2(16.0f, 10.0f), nullptr);
  // The available width already excludes the panel's padding: a display of 1280 leaves 1224 beside
  // the rail and 1192 inside, so the column is 1180 with a margin of 6.
  page_area(app, frame, page_column(ImGui::GetContentRegionAvail().x));
  ImGui::End();
}

}  // namespace wl
