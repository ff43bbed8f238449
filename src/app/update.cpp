// The home window's frame body: polls timers and shared records in a fixed order, draws the dialogs,
// the frame and the add-device dialog, and ends with the window-picture hook.
#include <imgui.h>

#include <filesystem>
#include <string>
#include <utility>

#include "app/account_results.h"
#include "app/add_device.h"
#include "app/app.h"
#include "app/home_frame.h"
#include "app/dialogs.h"
#include "app/game_capture.h"
#include "app/session_ops.h"
#include "app/session_window.h"
#include "app/inbox.h"
#include "app/window_picture.h"
#include "datafiles/device_name.h"
#include "datafiles/folders.h"
#include "install/autostart.h"
#include "platform/gui/gui_texture.h"
#include "platform/system/desktop.h"
#include "shared/window_start_state.h"
#include "app/meeting_viewport.h"
#include "texts/texts.h"
#include "tray/tray.h"
#include "theme/theme.h"

namespace wl {

namespace {

constexpr auto title_bar_interval = std::chrono::seconds(2);
constexpr auto system_check_interval = std::chrono::seconds(2);
constexpr auto update_flag_interval = std::chrono::milliseconds(500);
constexpr auto rehide_period = std::chrono::seconds(3);
constexpr auto release_notice_time = std::chrono::seconds(4);
constexpr auto repaint_interval = std::chrono::milliseconds(250);

// The window layer hides only the root window: the tray has no window of the runner.
void hide_main_window(gui::Frame& frame) { frame.set_visible(false); }

void repaint_title_bars(App& app) {
  if (app.now() - app.title_bars_at <= title_bar_interval) return;
  app.title_bars_at = app.now();
  paint_title_bars();
}

void hidden_start(App& app, gui::Frame& frame) {
  if (app.first_frame) {
    app.first_frame = false;
    if (app.start_hidden) {
      hide_main_window(frame);
      tray::set_hidden_in_tray(true);
      app.rehide_until = app.now() + rehide_period;
      return;
    }
  }
  if (!app.rehide_until) return;
  if (app.now() >= *app.rehide_until) {
    app.rehide_until.reset();
  } else if (tray::hidden_in_tray()) {
    hide_main_window(frame);
  }
}

void take_pending_info_text(App& app) {
  std::string text = tray::take_tray_notice();
  if (!text.empty()) app.shared->set_info_status(std::move(text));
}

void check_system_state(App& app) {
  if (auto running = app.service_state->take_answer()) app.service_running = *running;
  if (app.now() - app.system_checked_at <= system_check_interval) return;
  app.system_checked_at = app.now();
  app.autostart_on = install::read_autostart().has_value();
  app.service_state->refresh();
}

void handle_close(App& app, gui::Frame& frame) {
  if (!frame.close_requested() || !tray::tray_running()) return;
  frame.cancel_close();
  hide_main_window(frame);
  tray::set_hidden_in_tray(true);
  if (app.tray_hint_shown) return;
  app.tray_hint_shown = true;
  platform::show_tray_balloon(std::string(app_name) + " laeuft weiter",
                    "Das Fenster ist nur zugeklappt. Ueber das Symbol im Infobereich kommst du zurueck - oder "
                    "beendest Tarnovelle ganz.");
}

void claim_start_link(App& app) {
  if (!app.start_link || app.shared->own_id.get().empty()) return;
  auto [code, name] = std::move(*app.start_link);
  app.start_link.reset();
  SetupClaim claim;
  claim.code = std::move(code);
  claim.name = is_blank(name) ? device_display_name() : std::move(name);
  claim.from_start_link = true;
  app.setup_claim = std::move(claim);
}

void check_update_flag(App& app) {
  if (app.now() - app.update_flag_checked_at <= update_flag_interval) return;
  app.update_flag_checked_at = app.now();
  auto path = updating_flag_path();
  std::error_code error;
  app.updating = path && std::filesystem::exists(*path, error);
}

void take_remote_picture(App& app) {
  auto picture = app.shared->latest_picture.with([&](std::optional<Picture>& slot) -> std::optional<Picture> {
    if (!slot || slot->seq == app.picture_seen) return std::nullopt;
    return *slot;
  });
  if (!picture) return;
  app.picture_seen = picture->seq;
  app.last_picture_at = app.now();
  if (picture->rgba.size() != std::size_t(picture->width) * picture->height * 4) return;
  gui::Picture pixels{static_cast<int>(picture->width), static_cast<int>(picture->height), std::move(picture->rgba)};
  if (app.session_texture) {
    app.session_texture->update(pixels);
  } else if (auto texture = gui::make_texture(pixels)) {
    app.session_texture = *texture;
  }
}

void keep_theme(App& app) {
  if (!style_matches_theme(ImGui::GetStyle(), current_theme())) apply_theme(ImGui::GetCurrentContext(), app.appearance);
}

void take_release_event(App& app) {
  switch (app.shared->host_key_signal.exchange(0)) {
    case 1:
      app.status_text = "Eingabe freigegeben - ins Bild klicken uebernimmt wieder";
      app.status_until = app.now() + release_notice_time;
      break;
    case 2:
      app.status_text = "Sitzung ueber die Host-Taste beendet";
      if (app.shared->viewer_connected) app.end_session();
      break;
    default:
      break;
  }
}

// Until a window session is in, the home window's status line follows its progress: an asker reads
// the confirmation code from there to the host's user. A text that the start of the session put there
// itself (the hand-over's "Verbindung zu … - bitte am anderen Rechner zulassen") stays.
void show_session_progress(App& app) {
  if (!app.status_shows_connecting && !app.status_text.empty()) return;
  std::string progress = app.shared->viewer_status.get();
  if (progress.empty()) return;
  app.status_text = std::move(progress);
  app.status_shows_connecting = true;
}

// A session that ended by itself (relay lost, partner gone, password refused) closes its window; the
// home window's status line then says why, until the next notice replaces it.
void show_why_the_session_ended(App& app) {
  std::string why = app.shared->viewer_status.get();
  app.status_shows_connecting = false;
  if (why.empty()) return;
  app.status_text = std::move(why);
  app.status_until.reset();
}

void clear_session_progress(App& app) {
  if (std::exchange(app.status_shows_connecting, false)) app.status_text.clear();
}

// Once in, "please allow it on the other machine" is no longer true.
void clear_hand_over_notice(App& app) {
  if (app.hand_over_notice.empty()) return;
  if (app.status_text == app.hand_over_notice) app.status_text.clear();
  app.hand_over_notice.clear();
}

void after_session(App& app) {
  // In, the session window's own notice takes over from the progress; ended by the user, it has
  // nothing more to say.
  const bool ours = app.session_started.has_value();
  if (app.shared->viewer_connected || !ours) clear_session_progress(app);
  if (app.shared->viewer_connected) {
    clear_hand_over_notice(app);
    return;
  }
  if (ours && window_session_running(app)) show_session_progress(app);
  // A task just spawned has not yet set viewer_running: only its own end counts as the session's end.
  if (ours && !app.shared->viewer_running && !window_session_running(app)) {
    app.record_session_time();
    show_why_the_session_ended(app);
  }
  release_captured_input();
  app.fullscreen = false;
}

}  // namespace

void App::update(gui::Frame& frame) {
  if (!window_start_state().note_frame()) {  // the process went on without a window already
    frame.close();
    return;
  }
  repaint_title_bars(*this);
  hidden_start(*this, frame);
  take_pending_info_text(*this);
  check_system_state(*this);
  handle_close(*this, frame);
  claim_start_link(*this);
  check_update_flag(*this);
  update_running_dialog(*this);
  uninstall_dialog_step(*this);
  password_prompt_dialog(*this);
  setup_claim_dialog(*this);
  take_remote_picture(*this);
  keep_theme(*this);
  take_inbox_link_step(*this, frame);
  take_release_event(*this);
  account_frame_step(*this);
  after_session(*this);
  incoming_request_window(*this, frame);
  draw_home_frame(*this, frame);
  add_device_dialog_step(*this, frame);
  send_dropped_files(frame);
  session_window_step(*this, frame);
  meeting_viewport_step(*this, frame);
  frame.request_repaint_after(repaint_interval);
  shot_hook(*this, frame);
}

}  // namespace wl
