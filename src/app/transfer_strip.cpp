/*
 * Turns the transfer entries of both roles into display rows and draws them as a panel.
 * transfer_rows copies the two shared lists into one, transfer_row_view works out the texts and
 * progress of an entry without drawing, and transfer_row puts that on screen. The panel draws from
 * the copied rows, while clearing works on the shared lists, so a cleared row is gone once the
 * rows are fetched again. Opening the download folder starts a separate program and does not hold
 * up the frame.
 */
#include "app/transfer_strip.h"

#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/widgets.h"
#include "theme/theme.h"

extern char** environ;

namespace wl {

namespace {

constexpr std::uint64_t kMebibyte = 1024 * 1024;
constexpr float kBarWidth = 160.0f;
constexpr float kListMaxHeight = 96.0f;
const ImVec4 kErrorColor(230 / 255.0f, 120 / 255.0f, 120 / 255.0f, 1.0f);
const ImVec4 kFinishedColor(120 / 255.0f, 220 / 255.0f, 120 / 255.0f, 1.0f);

// Bytes in MiB with one decimal, rounded to nearest, from integers alone: no floating point, so no
// value near 2^64 loses its tenths or overflows.
std::string one_decimal_mebibytes(std::uint64_t bytes) {
  std::uint64_t whole = bytes / kMebibyte;
  std::uint64_t rest = bytes % kMebibyte;
  // rest * 10 < 10 * 2^20, far from overflow.
  std::uint64_t tenths = (rest * 10 + kMebibyte / 2) / kMebibyte;
  // Rounding can reach a full unit: 1,048,575 bytes give 0 whole and 10 tenths, which must read
  // "1.0" and not "0.10".
  if (tenths == 10) {
    ++whole;
    tenths = 0;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%" PRIu64, whole, tenths);
  return text;
}

// An entry with an error no longer counts as running, even when it was never marked finished.
bool running(const TransferEntry& entry) { return !entry.finished && entry.error.empty(); }

void keep_running(TransferList& list) {
  list.with([](std::vector<TransferEntry>& rows) { std::erase_if(rows, [](const auto& row) { return !running(row); }); });
}

void append_rows(const TransferList& list, std::vector<TransferEntry>& out) {
  list.with([&](const std::vector<TransferEntry>& rows) { out.insert(out.end(), rows.begin(), rows.end()); });
}

}  // namespace

std::string megabytes_label(std::uint64_t done, std::uint64_t total) {
  return one_decimal_mebibytes(done) + "/" + one_decimal_mebibytes(total) + " MB";
}

TransferRowView transfer_row_view(const TransferEntry& entry) {
  TransferRowView view;
  view.arrow = entry.incoming ? "<-" : "->";
  view.name = entry.name;
  // The error is checked first, so an entry that is both finished and failed shows its error. The
  // progress fields stay at their defaults here and for finished rows.
  if (!entry.error.empty()) {
    view.state = TransferRowView::State::Error;
    view.text = entry.error;
    return view;
  }
  if (entry.finished) {
    view.state = TransferRowView::State::Finished;
    view.text = "fertig";
    return view;
  }
  // A total of 0 would divide by zero, so it counts as no progress. The cap covers a done count
  // above the total.
  double fraction = entry.total == 0 ? 0.0 : static_cast<double>(entry.done) / static_cast<double>(entry.total);
  fraction = std::min(fraction, 1.0);
  // Whole percent rounded down, in integers (0.29 * 100 must not become 28); 128 bits hold done x 100.
  std::uint64_t percent = 0;
  if (entry.total != 0) {
    // With 1 of 3 bytes done this is 100 / 3 = 33. The smaller of done and total keeps the result
    // at 100 or below, in step with the capped fraction.
    auto scaled = static_cast<unsigned __int128>(std::min(entry.done, entry.total)) * 100 / entry.total;
    percent = static_cast<std::uint64_t>(scaled);
  }
  view.fraction = static_cast<float>(fraction);
  view.percent = std::to_string(percent) + "%";
  view.megabytes = megabytes_label(entry.done, entry.total);
  return view;
}

std::vector<TransferEntry> transfer_rows(const SharedHostState& shared) {
  std::vector<TransferEntry> rows;
  append_rows(shared.transfers, rows);
  append_rows(shared.host_transfers, rows);
  return rows;
}

void clear_finished_transfers(SharedHostState& shared) {
  keep_running(shared.transfers);
  keep_running(shared.host_transfers);
}

void open_download_folder(const SharedHostState& shared) {
  std::filesystem::path folder = shared.download_folder.get();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // argv points into this string, so it has to live until the spawn call has returned.
  std::string argument = folder.string();
  char program[] = "xdg-open";
  char* argv[] = {program, argument.data(), nullptr};
  pid_t child = 0;
  // When the start fails there is no child to wait for, and the click has no effect beyond the
  // created folder.
  if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) return;
  // An ended child stays a zombie until someone waits for it. The thread holds only a copy of the
  // process ID, so it may outlive this call and its locals.
  std::thread([child] {
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only then is it repeated.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool transfer_panel_header(const SharedHostState& shared, ImFont* strong) {
  if (strong) ImGui::PushFont(strong);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Dateien");
  if (strong) ImGui::PopFont();
  ImGui::SameLine();
  if (ImGui::Button("Ordner oeffnen")) open_download_folder(shared);
  ImGui::SameLine();
  // Only reports the click, so that the caller can clear after the rows are drawn.
  return ImGui::Button("Liste leeren");
}

void transfer_row(const TransferEntry& entry) {
  TransferRowView view = transfer_row_view(entry);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(view.arrow.c_str());
  ImGui::SameLine();
  ImGui::TextUnformatted(view.name.c_str());
  ImGui::SameLine();
  switch (view.state) {
    case TransferRowView::State::Error:
      // The text is passed as an argument and not as the format, so percent signs in an error
      // message print as they are.
      ImGui::TextColored(kErrorColor, "%s", view.text.c_str());
      break;
    case TransferRowView::State::Finished:
      ImGui::TextColored(kFinishedColor, "%s", view.text.c_str());
      break;
    case TransferRowView::State::Running:
      // ImGui fills its progress bar with the histogram colour; the push limits the accent to this
      // one bar.
      ImGui::PushStyleColor(ImGuiCol_PlotHistogram, to_imgui_color(current_theme().accent));
      ImGui::ProgressBar(view.fraction, ImVec2(kBarWidth, 0), view.percent.c_str());
      ImGui::PopStyleColor();
      ImGui::SameLine();
      ImGui::TextUnformatted(view.megabytes.c_str());
      break;
  }
}

void transfer_panel(SharedHostState& shared, const std::vector<TransferEntry>& rows, ImFont* strong) {
  bool clear = transfer_panel_header(shared, strong);
  float line = ImGui::GetFrameHeightWithSpacing();
  // The list grows with its rows up to the limit and scrolls beyond it: at 26 per line, two rows
  // take 52, while five would need 130 and get 96.
  float height = std::min(kListMaxHeight, line * static_cast<float>(rows.size()));
  ImGui::BeginChild("transfer_rows", ImVec2(0, height), false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    transfer_row(rows[i]);
    ImGui::PopID();
  }
  ImGui::EndChild();
  note_widget("transfer-rows");
  if (clear) clear_finished_transfers(shared);
}

}  // namespace wl
