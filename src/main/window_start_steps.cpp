/*
 * Connects the window start's steps to the link, install, tray and app modules through small
 * lambdas that adapt arguments and results. Entries that get no assignment keep the neutral
 * defaults of the struct, so service_is_installed answers false and the leftover cleanup does
 * nothing.
 */
#include "main/window_start_steps.h"

#include "app/game_capture.h"
#include "install/autostart.h"
#include "install/install_paths.h"
#include "link/link.h"
#include "link/url_schemes.h"
#include "tray/tray.h"

namespace wl {

WindowStartSteps default_window_start_steps() {
  WindowStartSteps steps;
  // Only whether the text parses counts here; the parsed link is dropped and hand_over_link
  // receives the text itself.
  steps.parse_link = [](const std::string& text) { return link::parse_link(text).has_value(); };
  steps.hand_over_link = [](const std::string& text) { return link::hand_over_link(text); };
  steps.is_installed_copy = [] { return install::is_installed_copy(); };
  steps.read_setup_trailer = []() -> std::optional<SetupTrailer> {
    auto trailer = link::read_setup_trailer();
    if (!trailer) return std::nullopt;
    return SetupTrailer{trailer->code, trailer->name};
  };
  steps.url_handler_points_here = [] { return link::url_handler_points_here(); };
  steps.ensure_url_schemes = [] { return link::ensure_url_schemes(); };
  steps.repair_autostart = [] { return install::repair_autostart(); };
  steps.claim_instance_mutex = [](bool agent) { return tray::claim_instance_mutex(agent); };
  steps.spawn_gui_instance_watch = [](const SharedHost& shared) { tray::spawn_gui_instance_watch(shared); };
  steps.spawn_tray_thread = [](const SharedHost& shared) { tray::spawn_tray_thread(shared); };
  steps.spawn_game_input_thread = [](const SharedHost& shared) { spawn_game_input_thread(shared); };
  return steps;
}

}  // namespace wl
