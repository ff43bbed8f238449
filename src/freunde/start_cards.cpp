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
#include "texts/texts.h"

namespace wl {
namespace {

constexpr std::size_t kCardLines = 4;
constexpr Rgba kPendingDot{239, 68, 68, 255};

Rgba dimmed(Rgba c, float f) {
  auto channel = [f](std::uint8_t v) { return static_cast<std::uint8_t>(static_cast<float>(v) * f + 0.5f); };
  return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

CardStyle start_card_style(const Theme& theme) { return {theme.panel, theme.border, 10.0f, 13.0f, 13.0f, 13.0f, 13.0f}; }

std::string_view device_icon_name(std::string_view name) {
  std::string lower = unicode_lower(name);
  bool portable = lower.find("laptop") != std::string::npos || lower.find("book") != std::string::npos ||
                  lower.find("note") != std::string::npos;
  return portable ? "laptop" : "monitor";
}

// The connect icon button with its hover text; true when clicked.
bool connect_button(float size) {
  ImVec2 at = ImGui::GetCursorScreenPos();
  bool clicked = ImGui::InvisibleButton("##connect", ImVec2(size + 8.0f, size + 6.0f));
  Theme theme = current_theme();
  bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                              ImGui::GetColorU32(to_imgui_color(theme.surface)), 6.0f);
    ImGui::SetTooltip("%s", tr("dev.connect"));
  }
  paint_icon("connect", at.x + 4.0f, at.y + 3.0f, size, hovered ? theme.text : theme.muted);
  return clicked;
}

// One device or friend line; a click on its connect button gives its ID.
std::optional<std::string> card_line(const Theme& theme, const Card& card, std::string_view icon_name,
                                     const std::string& name, const std::string& id, bool online) {
  std::optional<std::string> connect;
  ImVec2 top = ImGui::GetCursorScreenPos();
  icon(icon_name, 15.0f, online ? theme.good : dimmed(theme.muted, 0.55f));
  ImGui::SameLine();
  sized_text(nullptr, 12.5f, online ? theme.text : dimmed(theme.muted, 0.75f), name);
  float row_height = std::max(ImGui::GetItemRectMax().y - top.y, 15.0f);
  ImVec2 below = ImGui::GetCursorScreenPos();
  const char* badge = tr(online ? "st.online" : "st.offline");
  float badge_width = text_width(11.5f, badge) + 20.0f;
  float button = 15.0f + 8.0f;
  float gap = ImGui::GetStyle().ItemSpacing.x;
  float x = card.content_right() - button - gap - badge_width;
  ImGui::SetCursorScreenPos(ImVec2(x, top.y + (row_height - (11.5f + 6.0f)) * 0.5f));
  status_badge(online, badge);
  // No ID, nothing to connect to: the line has no connect button.
  if (!id.empty()) {
    ImGui::SetCursorScreenPos(ImVec2(x + badge_width + gap, top.y + (row_height - 21.0f) * 0.5f));
    if (connect_button(15.0f)) connect = id;
  }
  ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(below.y, ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y)));
  return connect;
}

}  // namespace

void recent_connections_card(App& app) {
  std::vector<Partner> rows = sorted_partners(app.book.entries);
  if (rows.empty()) return;
  Theme theme = current_theme();
  ImGui::Dummy(ImVec2(0, 8.0f));
  sized_text(nullptr, 13.0f, theme.text, tr("start.recent"));
  std::optional<std::string> connect;
  {
    Card card(start_card_style(theme));
    for (std::size_t i = 0; i < rows.size() && i < kCardLines; ++i) {
      const Partner& row = rows[i];
      auto presence = presence_of(*app.presence, row.id);
      bool online = presence && presence->online;
      std::string name = is_blank(row.name) ? format_id(row.id) : row.name;
      ImGui::PushID(static_cast<int>(i));
      if (auto id = card_line(theme, card, device_icon_name(name), name, row.id, online)) connect = id;
      ImGui::PopID();
    }
  }
  if (connect) app.set_partner_id(*connect);
}

void friends_card(App& app) {
  Theme theme = current_theme();
  std::vector<Freund> friends;
  std::size_t pending = 0;
  if (app.friends) {
    friends = app.friends->friends_sorted();
    pending = app.friends->incoming_requests().size();
  }
  ImGui::Dummy(ImVec2(0, 8.0f));
  sized_text(nullptr, 13.0f, theme.text, tr("nav.friends"));
  std::optional<std::string> connect;
  bool open = false;
  {
    Card card(start_card_style(theme));
    if (pending != 0) {
      ImVec2 top = ImGui::GetCursorScreenPos();
      ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(top.x + 4.0f, top.y + 9.0f), 4.0f,
                                                  ImGui::GetColorU32(to_imgui_color(kPendingDot)));
      ImGui::SetCursorScreenPos(ImVec2(top.x + 8.0f + 12.0f, top.y));
      std::string text = tr_fmt("friends.pending", std::to_string(pending));
      open |= link_text(nullptr, 12.5f, theme.text, text);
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
    open |= link_text(nullptr, 12.0f, theme.accent, tr("friends.open"));
  }
  if (connect) app.set_partner_id(*connect);
  else if (open) app.page = Page::Friends;
}

}  // namespace wl
