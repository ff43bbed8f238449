/*
 * Builds the state that the later modes share, taking settings from the environment first and from
 * saved or built-in values after that. The identity travels beside the shared record, not in it.
 */
#include "main/startup.h"

#include <memory>

#include "base/build_settings.h"
#include "base/env.h"
#include "crypto/identity.h"
#include "datafiles/device_name.h"
#include "datafiles/folders.h"
#include "shared/runtime.h"

namespace wl {
namespace fs = std::filesystem;

std::string startup_relay_url() {
  if (auto value = env_text("TN_RELAY")) return *value;
  return std::string("wss://") + build::relay_host + "/tn/ws";
}

std::string startup_session_password() {
  if (auto value = env_text("TN_PASSWORD")) return *value;
  if (auto saved = load_session_password()) return *saved;
  return generate_session_password();
}

// The data folder serves only when neither profile variable is set, and it gets no app_name
// subfolder.
fs::path startup_download_folder() {
  if (auto profile = env_text("USERPROFILE")) return fs::path(*profile) / "Downloads" / app_name;
  if (auto home = env_text("HOME")) return fs::path(*home) / "Downloads" / app_name;
  return config_folder() / "files";
}

StartupState build_startup_state() {
  auto shared = std::make_shared<SharedHostState>();
  shared->relay_url = startup_relay_url();
  install_process_runtime();
  std::string identity = load_device_identity();
  shared->session_password.set(startup_session_password());
  shared->device_name.set(load_device_name());
  auto downloads = startup_download_folder();
  std::error_code ec;
  // The overload with an error code does not throw for a file system error, so start-up goes on
  // without the folder.
  fs::create_directories(downloads, ec);  // writers cope with a missing folder
  shared->download_folder.set(downloads);
  shared->auto_update = updates_enabled();
  // The marker works in reverse: its presence turns clipboard sync off.
  shared->clipboard_sync = !data_marker_exists("noclip");
  // The move empties the local pointer, so further settings must go above this line.
  return StartupState{std::move(shared), std::move(identity)};
}

}  // namespace wl
