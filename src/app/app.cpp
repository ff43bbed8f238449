/*
 * Sets up the window's state and holds the steps that lead from a partner ID to a connection. The
 * constructor loads what is stored, creates the slots and flags that workers share with the
 * window, and starts the presence thread. A partner ID then either connects at once with the
 * password from the book or opens the password prompt. Theme, font and status-dot helpers for the
 * window's drawing stand at the end.
 */
#include "app/app.h"
#include "meetfenster/meet_window.h"

#include <imgui.h>

#include "app/session_ops.h"
#include "app/devices_page.h"
#include "crypto/identity.h"
#include "install/autostart.h"
#include "platform/gui/gui_texture.h"
#include "platform/system/desktop.h"
#include "texts/texts.h"

namespace wl {

namespace {

constexpr auto title_bars_head_start = std::chrono::seconds(9);
constexpr auto inbox_head_start = std::chrono::seconds(2);
constexpr auto update_flag_head_start = std::chrono::seconds(9);

}  // namespace

// The clock is kept as a pointer and must outlive the App. An ImGui context must already be
// current, since the fold state handler is registered on it. The presence state is created before
// the thread that is started on it.
App::App(SharedHost shared_host, bool hidden, std::optional<std::pair<std::string, std::string>> link,
         const Clock& clock)
    : shared(std::move(shared_host)), clock_(&clock) {
  presence = std::make_shared<PresenceState>(shared->relay_url);
  meet_window = std::make_unique<MeetWindowState>();
  presence_thread_ = PresenceThread::start(presence);
  keep_password = load_session_password().has_value();
  book = Book::load();
  autostart_on = install::read_autostart().has_value();
  system_checked_at = now();
  service_state = std::make_unique<ServiceStateWatch>(platform::service_is_running);
  service_state->refresh();  // the first frames pick the answer up
  appearance = load_appearance();
  // Dating a timer back makes part of its wait count as already over: 9 seconds here, 2 for the
  // inbox and 9 for the update flag.
  title_bars_at = now() - title_bars_head_start;
  fixed_passwords = load_fixed_passwords();
  inbox_checked_at = now() - inbox_head_start;
  account_busy = make_busy_flag();
  account_result = make_outcome_slot<AccountOutcome>();
  my_meetings = std::make_shared<Guarded<std::vector<Meeting>>>();
  my_meetings_busy = std::make_shared<std::atomic<bool>>(false);
  my_meetings_status = std::make_shared<Guarded<std::string>>();
  setup_result = make_outcome_slot<SetupOutcome>();
  meeting_ui.share_windows_due = now();
  meeting_ui.meet_started_at = now();
  preview.clock = now();
  bar_shown_at = now();
  last_picture_at = now();
  account = load_session();
  account_sync_due = now();
  setup_password = generate_session_password();
  next_inbox_poll = now();
  update_flag_checked_at = now() - update_flag_head_start;
  start_hidden = hidden;
  start_link = std::move(link);
  register_fold_state_handler(ImGui::GetCurrentContext());
}

App::~App() = default;

// Only digits are compared, so grouping blanks do not matter. Input without digits is never the
// own ID; otherwise it would match while the own ID is still empty.
bool App::is_own_id(std::string_view id) const {
  std::string digits = typed_id_digits(id);
  return !digits.empty() && shared->own_id.get() == digits;
}

void App::hand_over_connection(std::string_view id) {
  page = Page::Start;
  // Set before set_partner_id, which may replace the status text, for example when the ID is this
  // machine's own. The notice keeps the first text.
  status_text = tr_fmt("link.control", format_id(id));
  hand_over_notice = status_text;
  set_partner_id(id);
}

// Without a password in the book the connection is not started; the ID goes to the prompt instead.
// Setting the own ID changes only the status text and leaves the previous partner fields as they
// were.
void App::set_partner_id(std::string_view id) {
  if (is_own_id(id)) {
    status_text = tr("start.self");
    return;
  }
  connect_id = std::string(id);
  connect_password = book.password(id).value_or("");
  selected_partner = std::string(id);
  if (connect_password.empty()) {
    password_prompt = std::string(id);
    return;
  }
  // The password came from the book: connecting with it must not take it out of the book.
  remember_password = true;
  connect();
}

void App::record_session_time() {
  if (!session_started) return;
  // ID and start are copied out before the reset. Clearing first means a second call for the same
  // session adds nothing.
  auto [id, started] = *session_started;
  session_started.reset();
  auto elapsed = now() - started;
  // A start that lies ahead of the current time counts as 0; without that, the cast to unsigned
  // would give a huge duration. Fractions are cut: 90.7 seconds add 90.
  auto seconds = elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  book.add_session_seconds(id, static_cast<std::uint64_t>(seconds));
}

// Reads the stored appearance itself, so it also works for a window without an App. The text sizes
// are fetched after the theme has been applied.
void install_fonts(gui::Frame& root, bool meeting_sizes) {
  Appearance look = load_appearance();
  set_ui_language_from(look.lang);
  apply_theme(root.context(), look);
  root.set_font_sizes(font_sizes_of(current_text_sizes(), meeting_sizes));
}

gui::FontSizes font_sizes_of(const TextSizes& sizes, bool meeting_sizes) {
  // Filled by position, so the order must match the fields of gui::FontSizes.
  return {sizes.body, sizes.heading, sizes.small, sizes.monospace, meeting_sizes};
}

void status_dot(bool on) {
  Theme theme = current_theme();
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(12, 12));
  ImVec2 centre(at.x + 6, at.y + 6);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (on) {
    // The halo's radius of 6.5 reaches half a point beyond the reserved 12 by 12 box on each side.
    // The off state has no halo, so the two differ in shape as well as colour.
    draw->AddCircleFilled(centre, 6.5f, ImGui::GetColorU32(to_imgui_color(at_percent(theme.good, 25))));
    draw->AddCircleFilled(centre, 4.0f, ImGui::GetColorU32(to_imgui_color(theme.good)));
  } else {
    draw->AddCircleFilled(centre, 4.0f, ImGui::GetColorU32(to_imgui_color(at_percent(theme.muted, 55))));
  }
}

}  // namespace wl
