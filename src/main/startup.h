#pragma once
// The start-up state every process prepares before it looks at a single option.
#include <string>

#include "shared/host_state.h"

namespace wl {

struct StartupState {
  SharedHost shared;
  std::string identity;  // handed to the host session task, kept out of the shared record
};

// The relay address: TN_RELAY exactly as given, else the built-in secure address.
std::string startup_relay_url();
// TN_PASSWORD exactly as given, else the saved password, else a new one (not stored).
std::string startup_session_password();
// USERPROFILE/Downloads/Wendloop, else HOME/Downloads/Wendloop, else <data folder>/files.
std::filesystem::path startup_download_folder();

// Runs the whole start-up: runtime slot, identity, password, name, download folder, markers.
StartupState build_startup_state();

}  // namespace wl
