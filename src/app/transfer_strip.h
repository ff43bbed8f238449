#pragma once
// The strip at the bottom of the home window that lists file transfers of both roles: the files this
// machine sends or receives as a viewer, and those that arrive while it is being controlled.
#include <string>
#include <vector>

#include "shared/host_state.h"
#include "xfer/transfer_entry.h"

struct ImFont;

namespace wl {

// What one row shows, worked out from its entry.
struct TransferRowView {
  enum class State { Error, Finished, Running };
  std::string arrow;  // "<-" incoming, "->" outgoing
  std::string name;
  State state = State::Running;
  std::string text;        // the error text, or "fertig"
  float fraction = 0.0f;   // done / total, at most 1; 0 when total is 0
  std::string percent;     // the whole percent, rounded down, with "%"
  std::string megabytes;   // "1.5/3.0 MB"
};
TransferRowView transfer_row_view(const TransferEntry& entry);

// "{done}/{total} MB" in units of 1,048,576 bytes with one decimal; exact up to 2^64 - 1.
std::string megabytes_label(std::uint64_t done, std::uint64_t total);

// Copies of the viewer session's rows, then the host session's, each oldest first.
std::vector<TransferEntry> transfer_rows(const SharedHostState& shared);

// "Liste leeren": both lists keep only the rows still running (not finished, no error), in order.
void clear_finished_transfers(SharedHostState& shared);

// Creates the download folder (an error is ignored) and opens it in the desktop's file manager
// (xdg-open, started without waiting; a background thread reaps it).
void open_download_folder(const SharedHostState& shared);

// The strip's header row ("Dateien" in the strong font, none: the current one); true when "Liste
// leeren" was clicked.
bool transfer_panel_header(const SharedHostState& shared, ImFont* strong);
void transfer_row(const TransferEntry& entry);
// The strip's content for these rows; clears after drawing when asked.
void transfer_panel(SharedHostState& shared, const std::vector<TransferEntry>& rows, ImFont* strong);

}  // namespace wl
