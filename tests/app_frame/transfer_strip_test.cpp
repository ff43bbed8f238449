// The file-transfer strip's rows, its clear action on both lists and the download-folder opener.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/transfer_strip.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

using State = TransferRowView::State;

// Checks how a transfer becomes a strip row, how clearing treats the two transfer lists of
// SharedHostState, and how the download folder is opened. This helper builds the input rows; its
// defaults describe a running, outgoing transfer without an error. The row tests call the view and
// label functions directly, while the clear tests fill the lists, clear them and read back what is
// left. The opener tests change PATH, so that xdg-open is either a script that records its
// argument or not to be found.
TransferEntry entry(std::string name, std::uint64_t done, std::uint64_t total, bool finished = false,
                    std::string error = "", bool incoming = false) {
  TransferEntry e;
  e.name = std::move(name);
  e.done = done;
  e.total = total;
  e.finished = finished;
  e.error = std::move(error);
  e.incoming = incoming;
  return e;
}

TEST(TransferRow, Table) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  struct Case {
    TransferEntry in;
    State state;
    std::string text, percent, megabytes;
    float fraction;
  };
  // Percent is cut off while megabytes are rounded: 3145727 of 3145728 bytes is 99% but 3.0/3.0
  // MB. 29 of 100 guards against computing 0.29 * 100 in floating point, which lands just below 29
  // and would be cut to 28. A zero total gives 0%, and an error text decides the state whether or
  // not the row is finished.
  const Case cases[] = {
      {entry("leer.bin", 0, 0), State::Running, "", "0%", "0.0/0.0 MB", 0.0f},
      {entry("halb.bin", 1572864, 3145728), State::Running, "", "50%", "1.5/3.0 MB", 0.5f},
      {entry("fast.bin", 3145727, 3145728), State::Running, "", "99%", "3.0/3.0 MB", 0.99999f},
      {entry("ueber.bin", 5000, 4000), State::Running, "", "100%", "0.0/0.0 MB", 1.0f},  // capped at 1
      {entry("29.bin", 29, 100), State::Running, "", "29%", "0.0/0.0 MB", 0.29f},
      {entry("gross.bin", kMax - 1, kMax), State::Running, "", "99%", "17592186044416.0/17592186044416.0 MB",
       1.0f},
      {entry("fertig.bin", 10, 10, true), State::Finished, "fertig", "", "", 0.0f},
      {entry("kaputt.bin", 10, 10, true, "Schreibfehler"), State::Error, "Schreibfehler", "", "", 0.0f},
      {entry("abbruch.bin", 1, 10, false, "Abgebrochen"), State::Error, "Abgebrochen", "", "", 0.0f},
  };
  for (const auto& c : cases) {
    TransferRowView view = transfer_row_view(c.in);
    EXPECT_EQ(view.name, c.in.name);
    EXPECT_EQ(view.state, c.state) << c.in.name;
    EXPECT_EQ(view.text, c.text) << c.in.name;
    EXPECT_EQ(view.percent, c.percent) << c.in.name;
    EXPECT_EQ(view.megabytes, c.megabytes) << c.in.name;
    // The tolerance covers float rounding: the 0.99999 in the table stands for about 0.9999997.
    EXPECT_NEAR(view.fraction, c.fraction, 1e-4) << c.in.name;
  }
  EXPECT_EQ(transfer_row_view(entry("a", 0, 0, false, "", true)).arrow, "<-");
  EXPECT_EQ(transfer_row_view(entry("a", 0, 0, false, "", false)).arrow, "->");
}

TEST(TransferRow, MegabytesRoundToTenthsWithoutOverflow) {
  EXPECT_EQ(megabytes_label(0, 1048576), "0.0/1.0 MB");
  // A twentieth of a megabyte is 52428.8 bytes, so 52429 extra bytes round up to 1.1 and the 52428
  // of the next case stay at 1.0.
  EXPECT_EQ(megabytes_label(1048576 + 52429, 1048576 * 2 - 1), "1.1/2.0 MB");  // 1.05000: half rounds up
  EXPECT_EQ(megabytes_label(1048576 + 52428, 0), "1.0/0.0 MB");
  // Adding half a unit to the byte count before dividing would wrap around here and give a tiny
  // number.
  EXPECT_EQ(megabytes_label(UINT64_MAX, UINT64_MAX), "17592186044416.0/17592186044416.0 MB");
  EXPECT_EQ(megabytes_label(UINT64_MAX - 1048576 / 2, 0), "17592186044415.5/0.0 MB");
}

std::vector<std::string> names(const std::vector<TransferEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

// The viewer-side rows "v-" come before the host-side rows "h-", each list in its own order. A
// failed row is cleared although its finished flag is false.
TEST(TransferStrip, ShowsBothListsAndClearKeepsRunningRowsOfBoth) {
  SharedHostState shared;
  shared.transfers.set({entry("v-fertig", 1, 1, true), entry("v-laeuft", 1, 2), entry("v-fehler", 0, 2, false, "x")});
  shared.host_transfers.set({entry("h-laeuft", 0, 9, false, "", true), entry("h-fertig", 9, 9, true, "", true)});
  EXPECT_EQ(names(transfer_rows(shared)),
            (std::vector<std::string>{"v-fertig", "v-laeuft", "v-fehler", "h-laeuft", "h-fertig"}));
  clear_finished_transfers(shared);
  EXPECT_EQ(names(shared.transfers.get()), std::vector<std::string>{"v-laeuft"});
  EXPECT_EQ(names(shared.host_transfers.get()), std::vector<std::string>{"h-laeuft"});
}

TEST(TransferStrip, ClearWithOnlyRunningChangesNothingWithOnlyFinishedEmpties) {
  SharedHostState shared;
  // Row "b" has 0 of 0 bytes and must survive: done equal to total does not make a row finished,
  // only the flag or an error does.
  std::vector<TransferEntry> running = {entry("a", 0, 5), entry("b", 0, 0)};
  shared.host_transfers.set(running);
  clear_finished_transfers(shared);
  EXPECT_EQ(shared.host_transfers.get(), running);
  shared.host_transfers.set({entry("c", 5, 5, true)});
  shared.transfers.set({entry("d", 5, 5, true, "Fehler")});
  clear_finished_transfers(shared);
  EXPECT_TRUE(transfer_rows(shared).empty());
}

TEST(OpenDownloadFolder, CreatesFolderAndHandsItToXdgOpen) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  auto seen = dir / "seen.txt";
  {
    std::ofstream script(dir / "bin/xdg-open");
    // The script writes to a temporary name and then renames it, so seen.txt appears only with its
    // full content and the polling loop cannot read half a path.
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << ".tmp' && mv '" << seen.string() << ".tmp' '"
           << seen.string() << "'\n";
  }
  std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
  test::ScopedEnv env;
  // The script's folder comes first to hide an installed xdg-open; the system folders stay because
  // the script needs mv.
  env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  SharedHostState shared;
  // The space shows that the path arrives as one argument, since the script records only its
  // first. The missing parent folder has to be created too.
  auto folder = dir / "Downloads/Wendloop Dateien";
  shared.download_folder.set(folder);
  open_download_folder(shared);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // Waits up to 1000 times 20 ms, about 20 seconds, for the script to deliver its file.
  for (int i = 0; i < 1000 && !std::filesystem::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(seen);
  std::string argument((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(argument, folder.string());
}

TEST(OpenDownloadFolder, MissingOpenerIsIgnored) {
  test::TempDir dir;
  test::ScopedEnv env;
  // This folder does not exist, so no opener can be found through PATH. The download folder must
  // be created all the same, and the call must return normally.
  env.set("PATH", (dir / "nothing").string());
  SharedHostState shared;
  shared.download_folder.set(dir / "Downloads");
  open_download_folder(shared);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Downloads"));
}

}  // namespace
}  // namespace wl
