/*
 * Keeps one desktop entry in the user's autostart folder that starts this program with --tray.
 * Writing builds the whole entry from the running program's path; reading takes its Exec value and
 * hands it out either as text or as its first argument. The repair and the state line compare that
 * first argument with the running path. The file is read anew on every query, so nothing is cached
 * between calls.
 */
#include "install/autostart.h"

#include "datafiles/folders.h"
#include "link/desktop_entry.h"
#include "platform/system/system.h"

namespace wl::install {
namespace fs = std::filesystem;
namespace {

std::string running_path_text() {
  auto running = platform::running_program_path();
  return running ? running->string() : std::string(product_word);
}

std::string entry_text() {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(app_name) + "\n"
         "Exec=" + link::exec_quoted_argument(running_path_text()) + " --tray\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// An empty file counts as no entry, like a missing or a hidden one.
std::optional<std::string> autostart_exec() {
  auto text = link::read_optional_file(autostart_entry_path());
  if (!text || text->empty() || link::entry_is_hidden(*text)) return std::nullopt;
  return link::entry_value(*text, "Exec");
}

// Puts a backslash before quotes and backslashes: a"b becomes "a\"b". Other characters, line
// breaks included, pass unchanged.
std::string debug_quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

fs::path autostart_entry_path() { return link::user_config_home() / "autostart" / (std::string(app_name) + ".desktop"); }

std::string autostart_command() { return "\"" + running_path_text() + "\" --tray"; }

std::optional<std::string> read_autostart() {
  auto exec = autostart_exec();
  if (!exec) return std::nullopt;
  return link::exec_text(*exec);
}

std::optional<std::string> autostart_program() {
  auto exec = autostart_exec();
  if (!exec) return std::nullopt;
  auto arguments = link::exec_arguments(*exec);
  if (!arguments || arguments->empty()) return std::nullopt;
  return arguments->front();
}

Status set_autostart(bool on) {
  if (on) return link::write_entry_file(autostart_entry_path(), entry_text());
  return link::remove_entry_file(autostart_entry_path());
}

bool autostart_points_here() {
  auto program = autostart_program();
  auto running = platform::running_program_path();
  // An unknown running path gives false, as does an Exec that does not split into arguments.
  return program && running && !program->empty() && *program == running->string();
}

Status repair_autostart() {
  // The first test keeps a switched-off autostart off: without a value there is nothing to repair.
  if (!read_autostart() || autostart_points_here()) return {};
  return set_autostart(true);
}

std::string autostart_state_line() {
  auto value = read_autostart();
  return "Autostart jetzt: " + (value ? "Some(" + debug_quoted(*value) + ")" : std::string("None")) +
         " (zeigt hierher: " + (autostart_points_here() ? "true" : "false") + ")\n";
}

CommandOutcome autostart_command_run(const std::optional<std::string>& argument) {
  CommandOutcome outcome;
  // Any other argument, or none, changes nothing and just prints the state.
  if (argument == "on" || argument == "off") {
    bool on = *argument == "on";
    if (auto done = set_autostart(on); done) {
      outcome.lines += std::string("Autostart ") + (on ? "an" : "aus") + "\n";
    } else {
      outcome.lines += "FAIL: " + done.error_text() + "\n";
      outcome.failed = true;
    }
  }
  // Read back after the change, so the line shows what is on disk even when set_autostart failed.
  outcome.lines += autostart_state_line();
  return outcome;
}

}  // namespace wl::install
