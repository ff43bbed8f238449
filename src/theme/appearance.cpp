#include <fstream>
#include <system_error>

#include "base/files.h"
#include "datafiles/folders.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl {
namespace {

// At most one byte past the limit, so an oversized file is recognised without reading it whole.
std::optional<std::string> read_limited(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(appearance_file_limit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

std::filesystem::path appearance_path() { return config_folder() / "appearance.json"; }

Appearance load_appearance() {
  auto bytes = read_limited(appearance_path());
  return bytes ? parse_appearance(*bytes) : Appearance::defaults();
}

void save_appearance(Appearance& stored, ImGuiContext* context, const Appearance& next) {
  stored = next;
  std::error_code ignored;
  std::filesystem::create_directories(config_folder(), ignored);
  // Through a temporary file and a rename: a crash mid-write never leaves a half file behind.
  (void)write_file_atomic(appearance_path(), appearance_json(next));
  set_ui_language_from(next.lang);
  apply_theme(context, next);
  paint_title_bars();
}

}  // namespace wl
