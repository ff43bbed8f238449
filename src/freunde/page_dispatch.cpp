// The one page dispatch of the home window's page area.
#include <imgui.h>

#include <thread>

#include "app/devices_page.h"
#include "app/home_frame.h"
#include "app/meetings_tab.h"
#include "app/settings_frame.h"
#include "app/widgets.h"
#include "freunde/friends_page.h"
#include "app/start_page.h"
#include "meet/meet_api.h"
#include "partners/book.h"
#include "texts/texts.h"

namespace wl {
namespace {

void status_line(const App& app, const Theme& theme) {
  // Without a text neither the gap nor the "notice" widget is made.
  if (app.status_text.empty()) return;
  ImGui::Dummy(ImVec2(0, 6.0f));
  sized_text(nullptr, 12.0f, theme.accent, app.status_text);
  note_widget("notice");
}

// Pages whose drawing has not landed yet show their title alone.
void page_title(App& app, gui::Frame& frame, const Theme& theme) {
  sized_text(frame.fonts().head, 20.0f, theme.text, tr(page_title_key(app.page)));
}

void card_heading(const Theme& theme, std::string_view key) {
  ImGui::Dummy(ImVec2(0, 8.0f));
  sized_text(nullptr, 13.0f, theme.text, tr(key));
}

void start_meetings_refresh(App& app) {
  if (app.my_meetings_started) return;
  // Stays set, so the page starts a refresh once and not in every frame. It is set before the busy
  // check: if another refresh is running, this page makes do with that one.
  app.my_meetings_started = true;
  if (app.my_meetings_busy->exchange(true)) return;  // one refresh at a time
  MyMeetingsJob job{app.my_meetings, app.my_meetings_status, app.my_meetings_busy};
  std::thread([job = std::move(job)]() mutable { refresh_my_meetings(std::move(job)); }).detach();
}

}  // namespace

void draw_page(App& app, gui::Frame& frame) {
  Theme theme = current_theme();
  // Both run before the switch and on every page. An arrived answer may change app.page, and the
  // new page is then drawn in this same frame; it also does not wait for a certain page to be
  // opened.
  apply_friend_meeting(app);
  apply_meeting_created(app);
  switch (app.page) {
    case Page::Meetings:
      start_meetings_refresh(app);
      page_title(app, frame, theme);
      meetings_tab(app, frame);
      status_line(app, theme);
      break;
    case Page::Start:
      start_page(app, frame.fonts(), [&] {
        // The heading depends on the same check as its card, so an empty list leaves no lone
        // title. The friends heading and card are drawn regardless.
        if (has_recent_connections(app)) {
          card_heading(theme, "start.recent");
          recent_connections_card(app);
        }
        card_heading(theme, "nav.friends");
        friends_card(app, frame);
      });
      status_line(app, theme);
      break;
    // Devices and Friends get no status_line from this function, unlike the other three pages.
    case Page::Devices:
      page_title(app, frame, theme);
      devices_page(app, frame);
      break;
    case Page::Friends:
      draw_friends_page(app, frame);
      break;
    case Page::Settings:
      page_title(app, frame, theme);
      settings_frame(app, frame);
      status_line(app, theme);
      break;
  }
}

}  // namespace wl
