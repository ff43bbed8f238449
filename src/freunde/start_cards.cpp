// The start page's recent-connections and friends cards.
#include <imgui.h>

#include "app/home_frame.h"
#include "app/icons.h"
#include "app/widgets.h"
#include "base/text.h"
#include "freunde/friends_page.h"
#include "freunde/friends_state.h"
#include "freunde/targets.h"
#include "partners/book.h"
#include "presence/presence.h"
#include "texts/texts.h"

namespace wl {
namespace {

// Both cards stop after this many lines, so the sort order of their lists decides who is visible.
constexpr std::size_t kCardLines = 4;
constexpr Rgba kPendingDot{239, 68, 68, 255};

Rgba dimmed(Rgba c, float f) {
  auto channel = [f](std::uint8_t v) { return static_cast<std::uint8_t>(static_cast<float>(v) * f + 0.5f); };
  return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

CardStyle start_card_style(const Theme& theme) { return {theme.panel, theme.border, 10.0f, 13.0f, 13.0f, 13.0f, 13.0f}; }

constexpr float kConnectButtonWidth = 28.0f;  // icon_tip_button's least width

// One device or friend line; a click on its connect button gives its ID.
std::optional<std::string> card_line(const Theme& theme, const Card& card, std::string_view icon_name,
                                     const std::string& name, const std::string& id, bool online) {
  std::optional<std::string> connect;
  ImVec2 top = ImGui::GetCursorScreenPos();
  icon(icon_name, 15.0f, online ? theme.good : dimmed(theme.muted, 0.55f));
  ImGui::SameLine();
  sized_text(nullptr, 12.5f, online ? theme.text : dimmed(theme.muted, 0.75f), name);
  // The last item here is the name text, so this is its height, but at least the 15 pixels of the
  // icon.
  float row_height = std::max(ImGui::GetItemRectMax().y - top.y, 15.0f);
  // The badge and button below are placed at absolute positions and move the cursor, so the place
  // under the name is remembered now.
  ImVec2 below = ImGui::GetCursorScreenPos();
  const char* badge = tr(online ? "st.online" : "st.offline");
  float badge_width = text_width(11.5f, badge) + 20.0f;
  float button = kConnectButtonWidth;
  float gap = ImGui::GetStyle().ItemSpacing.x;
  // Laid out from the right edge. Room for the button is reserved even when the line has none,
  // which keeps the badges of different lines aligned. With a right edge of 300, spacing 8 and a
  // badge 70 wide, x is 300 - 28 - 8 - 70 = 194.
  float x = card.content_right() - button - gap - badge_width;
  ImGui::SetCursorScreenPos(ImVec2(x, top.y + (row_height - (11.5f + 6.0f)) * 0.5f));
  status_badge(online, badge);
  // No ID, nothing to connect to: the line has no connect button.
  if (!id.empty()) {
    // Centres a height of 24 on the row. On a 15 pixel row the offset is -4.5, so the button
    // starts above the text.
    ImGui::SetCursorScreenPos(ImVec2(x + badge_width + gap, top.y + (row_height - 24.0f) * 0.5f));
    if (icon_tip_button("connect", tr("dev.connect"))) connect = id;
  }
  // Back to the left edge, under whichever reaches lower: the name or the last item drawn, which
  // is the button or, without an ID, the badge.
  ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(below.y, ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y)));
  return connect;
}

}  // namespace

// Asks the same sorted list that recent_connections_card draws from, so the answer agrees with
// whether that card appears.
bool has_recent_connections(const App& app) { return !sorted_partners(app.book.entries).empty(); }

void recent_connections_card(App& app) {
  std::vector<Partner> rows = sorted_partners(app.book.entries);
  if (rows.empty()) return;
  // The card's online badges read the presence record, which only fills for watched IDs; the same
  // list as the devices page, so switching pages asks about the same machines.
  std::vector<std::string> ids;
  // Covers the rows beyond the visible four as well.
  for (const Partner& row : rows) ids.push_back(row.id);
  set_presence_ids(*app.presence, std::move(ids));
  Theme theme = current_theme();
  std::optional<std::string> connect;
  {
    Card card(start_card_style(theme));
    for (std::size_t i = 0; i < rows.size() && i < kCardLines; ++i) {
      const Partner& row = rows[i];
      auto presence = presence_of(*app.presence, row.id);
      // A partner without a presence record yet is shown as offline.
      bool online = presence && presence->online;
      std::string name = is_blank(row.name) ? format_id(row.id) : row.name;
      // The connect buttons of all lines share one label, so the row index keeps their ImGui IDs
      // apart.
      ImGui::PushID(static_cast<int>(i));
      if (auto id = card_line(theme, card, device_icon_for_name(name), name, row.id, online)) connect = id;
      ImGui::PopID();
    }
  }
  // Applied after the inner scope has destroyed the card, so the app state changes once drawing of
  // the card is finished.
  if (connect) app.set_partner_id(*connect);
}

void friends_card(App& app, gui::Frame& frame) {
  Theme theme = current_theme();
  std::vector<Freund> friends;
  std::size_t pending = 0;
  // Without a friends object the card still appears, with the "none" text and the link to the
  // friends page.
  if (app.friends) {
    friends = app.friends->friends_sorted();
    pending = app.friends->incoming_requests().size();
  }
  std::optional<std::string> connect;
  bool open = false;
  {
    Card card(start_card_style(theme));
    if (pending != 0) {
      ImVec2 top = ImGui::GetCursorScreenPos();
      // Drawing straight into the window's list does not advance the cursor, so the text is moved
      // 20 pixels right by hand to clear the dot.
      ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(top.x + 4.0f, top.y + 9.0f), 4.0f,
                                                  ImGui::GetColorU32(to_imgui_color(kPendingDot)));
      ImGui::SetCursorScreenPos(ImVec2(top.x + 8.0f + 12.0f, top.y));
      std::string text = tr_fmt("friends.pending", std::to_string(pending));
      open |= link_text(frame.fonts().ui_bold, 12.5f, theme.text, text);  // the theme sets the default text colour
    }
    if (friends.empty()) {
      sized_text(nullptr, 12.0f, theme.muted, tr("friends.none"));
    } else {
      for (std::size_t i = 0; i < friends.size() && i < kCardLines; ++i) {
        ImGui::PushID(static_cast<int>(i));
        const Freund& f = friends[i];
        if (auto id = card_line(theme, card, "friends", friend_display_name(f), f.tnid, f.online)) connect = id;
        ImGui::PopID();
      }
    }
    ImGui::Dummy(ImVec2(0, 4.0f));
    // The |= keeps an earlier click on the pending line and still draws this link, as it does not
    // short-circuit.
    open |= link_text(nullptr, 12.0f, theme.accent, tr("friends.open"));
  }
  // A connect click takes precedence over opening the page.
  if (connect) app.set_partner_id(*connect);
  else if (open) app.page = Page::Friends;
}

}  // namespace wl
