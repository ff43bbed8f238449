#pragma once
// The picture window's start options: which page, sub-page and wait the window picture shows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "base/text.h"

namespace wl {

// The page of a `--view` text; anything else, and none, is the start page.
Page page_from_view(const std::optional<std::string>& text);
// The sub-page of a `--tab` text; anything else is the general sub-page.
SettingsPage settings_page_from_tab(std::string_view text);

// The argument right after the first one equal to the option; none when absent or last.
std::optional<std::string> argument_after(const std::vector<std::string>& args, std::string_view option);

// What `--shot` was started with.
struct PictureOptions {
  std::string file;                   // the picture file name
  std::optional<std::string> view;    // the page text
  std::vector<std::string> arguments; // the whole command line, for --tab and --shotwait
  bool demo = false;
  bool knock = false;
};
PictureOptions picture_options_from(const std::vector<std::string>& args);

// The name written when `--shot` has no file name after it.
inline constexpr const char* default_picture_file = "tarnovelle-shot.jpg";

// The options that put a fresh record into the chosen state (demo data, knock, page, sub-page, wait).
void apply_picture_options(App& app, const PictureOptions& options);

}  // namespace wl
