/*
 * Collects microphone names from the audio layer and camera names from the small text files under
 * the sysfs video nodes. Nodes are sorted by number before they are read, so the list order does
 * not depend on the directory order.
 */
#include "meetcam/camera_names.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unicode/unistr.h>
#include <unicode/uchar.h>

#include "audio/session_audio.h"

namespace wl {

namespace {

// A file that cannot be opened yields an empty string, which the caller treats as an absent
// attribute.
std::string read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Valid UTF-8 with U+FFFD for every bad sequence, trimmed of Unicode white space at both ends.
std::string clean_name(const std::string& raw) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(raw);
  std::int32_t start = 0;
  // Positions count UTF-16 units; moveIndex32 steps by whole code points so that no surrogate pair
  // is split.
  std::int32_t end = text.length();
  while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start && u_isUWhiteSpace(text.char32At(text.moveIndex32(end, -1)))) end = text.moveIndex32(end, -1);
  std::string out;
  text.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

std::optional<unsigned long> node_number(const std::string& name) {
  // At most seven digits are let through, so stoul below cannot overflow.
  if (name.rfind("video", 0) != 0 || name.size() == 5 || name.size() > 12) return std::nullopt;
  if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stoul(name.substr(5));
}

}  // namespace

std::vector<std::string> camera_names_in(const std::filesystem::path& folder) {
  std::vector<std::pair<unsigned long, std::filesystem::path>> nodes;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an end iterator and thus an empty
  // list.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (const auto number = node_number(entry.path().filename().string())) nodes.emplace_back(*number, entry.path());
  }
  // Sorting by number puts video10 after video2.
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string> names;
  for (const auto& [number, node] : nodes) {
    // A device with several nodes (capture and metadata) numbers them from 0; it counts once.
    const std::string index = clean_name(read_small_file(node / "index"));
    if (!index.empty() && index != "0") continue;
    std::string name = clean_name(read_small_file(node / "name"));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

CameraNameLists list_cameras() {
  return {list_audio_endpoint_names(), camera_names_in("/sys/class/video4linux")};
}

}  // namespace wl
