// freunde.json with its backup freunde.bak.json and the temporary freunde.json.tmp.
#include <system_error>

#include "base/files.h"
#include "datafiles/folders.h"
#include "freunde/records.h"

namespace wl {
namespace {

// Far above any book of 500 friends and 200 requests; a larger file is damaged, not a book.
constexpr std::size_t kMaxBookFileBytes = 16 * 1024 * 1024;

std::optional<Buch> read_book_file(const std::filesystem::path& path) {
  auto bytes = read_file_capped(path, kMaxBookFileBytes);
  if (!bytes) return std::nullopt;
  auto book = read_buch_text(*bytes);
  if (!book) return std::nullopt;
  return std::move(*book);
}

// Copies the main file over the backup only when it still reads as a book: a damaged main file must
// never replace the last good copy.
void back_up_main_file() {
  auto bytes = read_file_capped(friends_path(), kMaxBookFileBytes);
  if (!bytes || !read_buch_text(*bytes)) return;
  if (auto copied = write_file_atomic(friends_backup_path(), *bytes); !copied) {
    append_capture_log("Freundesliste: Sicherung nicht geschrieben: " + copied.error_text());
  }
}

}  // namespace

std::filesystem::path friends_path() { return config_folder() / "freunde.json"; }
std::filesystem::path friends_backup_path() { return config_folder() / "freunde.bak.json"; }

Buch Buch::load() {
  if (auto book = read_book_file(friends_path())) return std::move(*book);
  if (auto book = read_book_file(friends_backup_path())) return std::move(*book);
  return Buch{};
}

void Buch::save() const {
  std::error_code ignored;
  std::filesystem::create_directories(config_folder(), ignored);
  back_up_main_file();
  if (auto written = write_file_atomic(friends_path(), buch_file_text(*this)); !written) {
    append_capture_log("Freundesliste nicht gespeichert: " + written.error_text());
  }
}

}  // namespace wl
