/*
 * Takes the process from its arguments to an open home window. run_window_path starts the early
 * threads, lets prepare_process hand over a link and claim the instance, then calls open_window up
 * to three times with different renderers. The system calls come in through WindowStartSteps. A
 * watchdog started before the attempts shares window_start_state with the main thread, and that
 * state decides which of the two goes on as a host when no window appears.
 */
#include "main/window_start.h"


#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "app/creators.h"
#include "app/dialogs.h"
#include "base/build_settings.h"
#include "base/env.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "main/console_host.h"
#include "main/start_watchdog.h"
#include "main/window_icon_png.h"
#include "platform/gui/failure_box.h"
#include "platform/gui/gui_texture.h"
#include "platform/system/desktop.h"
#include "shared/window_start_state.h"
#include "theme/theme.h"

namespace wl {

namespace {

constexpr const char* installed_program_name = "wendloop";
constexpr const char* test_switch_error = "TEST: OpenGL kuenstlich abgeschaltet";

// The cast to unsigned char is needed: tolower is undefined for negative values, which a plain
// char can hold for non-ASCII bytes.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Fills each "{}" from left to right: "a {} b {}" with "1" and "2" gives "a 1 b 2". Surplus values
// are dropped, and surplus placeholders stay in the text.
std::string fill(std::string pattern, std::initializer_list<std::string> values) {
  std::size_t from = 0;
  for (const auto& value : values) {
    auto at = pattern.find("{}", from);
    if (at == std::string::npos) break;
    pattern.replace(at, 2, value);
    from = at + value.size();  // braces inside a value stay as they are
  }
  return pattern;
}

gui::WindowOptions home_window_options(bool start_hidden) {
  gui::WindowOptions options;
  options.title = app_name;
  options.app_name = app_name;
  options.width = 1100;
  options.height = 720;
  options.min_width = 700;
  options.min_height = 470;
  options.visible = !start_hidden;
  options.icon = load_window_icon();
  return options;
}

bool any_equals(const Arguments& args, std::string_view option) { return args.has(option); }

// Steps 5 to 10: links, trailer, instance, URL schemes, autostart, tray or agent threads. False when
// another instance holds the mutex.
bool prepare_process(const Arguments& args, StartupState& startup, const WindowStartSteps& steps, bool agent,
                     std::optional<SetupTrailer>& trailer) {
  // The link goes out before the mutex is claimed, so a second start still delivers its link
  // although it then ends.
  if (auto link = find_link_argument(args.list()); link && steps.parse_link(*link)) (void)steps.hand_over_link(*link);
  if (!steps.is_installed_copy()) trailer = steps.read_setup_trailer();  // claimed by the home frame later
  if (!steps.claim_instance_mutex(agent)) {
    if (!agent) {
      std::printf("%s laeuft bereits - Fenster nach vorne geholt.\n", app_name);
      std::fflush(stdout);
    }
    return false;
  }
  if (!steps.url_handler_points_here()) (void)steps.ensure_url_schemes();
  (void)steps.repair_autostart();
  if (agent) {
    steps.note_ui_reopened();
    steps.spawn_gui_instance_watch(startup.shared);
  } else {
    steps.spawn_tray_thread(startup.shared);
    steps.spawn_gui_heartbeat();
  }
  return true;
}

// A window attempt that the test switch stops before any window exists.
Result<void> switched_off_attempt() { return fail("App-Erstellung fehlgeschlagen: " + std::string(test_switch_error)); }

// The main thread after the start was given up by the watchdog: the process lives on its thread.
[[noreturn]] void stay_behind_watchdog() {
  // Returning would end the process and the watchdog's thread with it, so this sleeps for good.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

std::optional<std::string> find_link_argument(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    std::string low = lower(argument);
    if (low.starts_with("wendloop:") || low.starts_with("tarnovelle:")) return argument;
  }
  return std::nullopt;
}

bool renderer_is_directx(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string low = lower(*value);
  return low == "directx" || low == "dx" || low == gui::gles_short_name;
}

gui::Picture window_icon_from(std::span<const std::uint8_t> png) {
  auto decoded = gui::decode_png(png);
  if (decoded) return std::move(*decoded);
  return gui::Picture{1, 1, {0x38, 0xbd, 0xf8, 0xff}};
}

gui::Picture load_window_icon() { return window_icon_from(window_icon_png()); }

std::string gui_failure_explanation(const std::string& error_text) {
  // One word found anywhere in the lower-cased text is enough: "No available config" matches
  // through "no available". An entry with a capital letter would never match.
  static const std::string graphics_words[] = {"opengl", std::string(gui::gl_context_library_name), "wgl", "egl",
                                               "no available", "context", "pixel format", "surface"};
  std::string low = lower(error_text);
  for (const auto& word : graphics_words) {
    if (low.find(word) != std::string::npos) {
      return "Dieser Rechner stellt keine brauchbare Grafikausgabe bereit.\n"
             "\n"
             "         Das passiert auf Servern ohne Grafiktreiber (Microsoft Basic Display          "
             "Adapter) und in Remotedesktop-Sitzungen ohne Grafikweiterleitung.\n"
             "\n"
             "         Was hilft:\n"
             "         \xe2\x80\xa2 Grafiktreiber des Servers installieren\n"
             "         \xe2\x80\xa2 direkt an der Konsole des Servers anmelden statt ueber          Remotedesktop\n"
             "         \xe2\x80\xa2 in einer virtuellen Maschine die Grafikbeschleunigung          einschalten";
    }
  }
  return "Der Start wurde vom Betriebssystem abgewiesen.";
}

// Six placeholders take six values by position, so a new one in the text needs its value at the
// same place in the list.
std::string gui_failure_message(const std::string& error_text) {
  return fill(
      "{} konnte kein Fenster oeffnen.\n\n{}\n\nDER RECHNER BLEIBT TROTZDEM ERREICHBAR: {} laeuft im Hintergrund "
      "weiter, man kann sich also von aussen daraufschalten.\n\nDamit das auch nach einem Neustart und vor der "
      "Anmeldung gilt, als Administrator einmal aufrufen:\n    {} --install-service\n\nTechnische Meldung:\n{}\n\n"
      "Alle Einzelheiten stehen in:\n{}",
      {app_name, gui_failure_explanation(error_text), app_name, installed_program_name, error_text,
       (config_folder() / "start.log").string()});
}

void report_gui_failure(const std::string& error_text) {
  std::string message = gui_failure_message(error_text);
  {
    // The surrounding block closes the log before the box opens, so the entry is written even
    // while the box waits for the user.
    auto folder = ensure_config_folder();
    std::ofstream log(folder / "start.log", std::ios::app);
    log << fill("[{}] Start fehlgeschlagen ({} {}): {}\n",
                {"unix " + std::to_string(std::time(nullptr)), app_name, build::version, error_text});
  }
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  gui::show_failure_box(fill("{} - Start fehlgeschlagen", {app_name}), message);
}

int run_window_path(const Arguments& args, StartupState& startup, const WindowStartSteps& steps,
                    const OpenWindow& open_window) {
  // This thread and the cleanup start ahead of the picture mode and the instance check, so they
  // also run in a process that ends shortly after.
  steps.spawn_game_input_thread(startup.shared);
  steps.spawn_leftover_cleanup(startup.shared, !steps.service_is_installed());
  // Leaves before prepare_process: the picture mode claims no instance, hands over no link and
  // starts no tray.
  if (any_equals(args, "--shot")) return run_picture_window(args.list(), startup.shared, load_window_icon(), open_window);
  bool start_hidden = any_equals(args, "--tray") || any_equals(args, "--background");
  bool agent = any_equals(args, "--agent");
  std::optional<SetupTrailer> trailer;
  // Finding another instance already running is a normal end, hence 0.
  if (!prepare_process(args, startup, steps, agent, trailer)) return 0;
  // Has to follow prepare_process, which fills trailer.
  gui::AppCreator create_home_app = wl::create_home_app(trailer, startup.shared, start_hidden, !agent);
  set_exit_after_claim(spawn_exit_after_delay);

  // TN_RENDERER changes the first attempt only; the second is fixed to OpenGL without acceleration
  // and the third to GLES.
  gui::Renderer first = renderer_is_directx(env_text("TN_RENDERER")) ? gui::Renderer::Gles : gui::Renderer::OpenGl;
  gui::WindowOptions options = home_window_options(start_hidden);
  // Started before the first attempt so that the time spent inside open_window is covered too.
  spawn_ui_start_watchdog(startup.shared);
  // Only the exact value "1" counts, and only for the first two attempts: the third passes
  // may_switch_off as false and really opens a window.
  bool switched_off = env_text("TN_TEST_GL_KAPUTT") == std::optional<std::string>("1");

  auto attempt = [&](gui::Renderer renderer, gui::Acceleration acceleration, bool may_switch_off) -> Result<void> {
    if (may_switch_off && switched_off) return switched_off_attempt();
    return open_window(options, renderer, acceleration, create_home_app);
  };
  // Success from open_window means the window's run is over, so the process normally ends with 0.
  // If the window was given up in the meantime, returning would take down the host that lives on
  // the watchdog's thread.
  auto ended = [&]() -> int {
    if (window_start_state().window_given_up()) stay_behind_watchdog();  // a late window closed itself
    return 0;
  };
  auto e1 = attempt(first, gui::Acceleration::Preferred, true);
  if (e1) return ended();
  append_capture_log(fill("Oberflaeche startet nicht ({}) - zweiter Anlauf ohne Hardwarebeschleunigung", {e1.error_text()}));
  auto e2 = attempt(gui::Renderer::OpenGl, gui::Acceleration::Off, true);
  if (e2) return ended();
  append_capture_log(fill("OpenGL geht nicht ({}) - dritter Anlauf mit DirectX ({})",
                          {e2.error_text(), std::string(gui::gles_short_name)}));
  auto e3 = attempt(gui::Renderer::Gles, gui::Acceleration::Preferred, false);
  if (e3) return ended();
  // False means the window had already been given up elsewhere. The process then lives on the
  // watchdog's thread, and this one must not report again or start a second host.
  if (!window_start_state().give_up()) stay_behind_watchdog();
  report_gui_failure(fill("{} | ohne Hardwarebeschleunigung: {} | DirectX: {}",
                          {e1.error_text(), e2.error_text(), e3.error_text()}));
  // Does not come back, which is why no exit code follows.
  run_as_host_without_ui(startup.shared);
}

}  // namespace wl
