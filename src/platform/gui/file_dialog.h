#pragma once
// The system's open-file dialog (zenity), shown synchronously: the calling thread waits until the
// user chose or cancelled.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace wl::gui {

// The chosen files in the dialog's order; empty when the user cancelled. An error when no dialog
// could be shown.
Result<std::vector<std::filesystem::path>> choose_files_to_open(const std::string& title);

}  // namespace wl::gui
