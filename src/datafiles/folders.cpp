/*
 * Decides where the program's data lives and offers the small files kept there: markers, flags and
 * logs. config_folder evaluates its choice anew on each call, so a change in the environment or a
 * new identity.txt takes effect with the next call. The two flag paths depend on the machine
 * folder alone and ignore TN_CONFIG.
 */
#include "datafiles/folders.h"

#include <chrono>
#include <string>

#include "base/env.h"
#include "base/files.h"
#include "base/text.h"
#include "platform/system/system.h"

namespace wl {
namespace fs = std::filesystem;

std::optional<fs::path> machine_folder() {
  // ProgramData is always set on Windows; the platform layer gives its Linux equivalent.
  return platform::program_data_folder() / app_name;
}

fs::path user_config_folder() {
  if (auto appdata = env_text("APPDATA")) return fs::path(*appdata) / app_name;
  if (auto home = env_text("HOME")) return fs::path(*home) / ".config" / product_word;
  return fs::path(".tarnovelle");
}

fs::path config_folder() {
  // A blank value counts as unset.
  if (auto value = env_text("TN_CONFIG"); value && !is_blank(*value)) return fs::path(*value);
  if (auto machine = machine_folder()) {
    std::error_code ec;
    // The machine folder is used only once it holds identity.txt; a failed lookup counts as absent
    // and leads to the user's folder.
    if (fs::exists(*machine / "identity.txt", ec)) return *machine;
  }
  return user_config_folder();
}

fs::path ensure_config_folder() {
  auto folder = config_folder();
  std::error_code ec;
  // The error is dropped here, so a folder that could not be created shows up when the caller
  // writes to it.
  fs::create_directories(folder, ec);
  return folder;
}

bool data_marker_exists(std::string_view name) {
  std::error_code ec;
  // A lookup error reads as "no marker", which for updates_enabled means enabled.
  return fs::exists(config_folder() / fs::path(name), ec);
}

bool updates_enabled() { return !data_marker_exists("noupdate"); }

std::optional<fs::path> updating_flag_path() {
  auto machine = machine_folder();
  if (!machine) return std::nullopt;
  return *machine / "updating.flag";
}

std::optional<fs::path> gui_restart_flag_path() {
  auto machine = machine_folder();
  if (!machine) return std::nullopt;
  return *machine / "gui-neustart.flag";
}

// Ignores a failed write, so that logging cannot stop the caller's work.
static void append_line(const fs::path& file, std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  (void)append_file(file, line);
}

void append_capture_log(std::string_view message) {
  auto folder = config_folder();
  std::error_code ec;
  // Writes nothing when the folder does not exist, unlike append_service_log, which creates it.
  if (!fs::is_directory(folder, ec)) return;
  append_line(folder / "capture.log", message);
}

void append_debug_log(std::string_view message) {
  auto folder = config_folder();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  append_line(folder / "debug.log", message);
}

void append_service_log(std::string_view message) {
  auto folder = ensure_config_folder();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 would give a negative number; such lines start with 0.
  if (seconds < 0) seconds = 0;
  append_line(folder / "service.log", std::to_string(seconds) + " " + std::string(message));
}

}  // namespace wl
