#include "texts/texts.h"

#include <atomic>
#include <string_view>

namespace wl {
namespace {

struct TextRow {
  std::string_view key;
  std::string_view german;
  std::string_view english;
};

constexpr TextRow table[] = {
    {"net.connecting", "Verbinde mit dem Relay …", "Connecting to the relay …"},
    {"net.ready_wait", "Bereit - warte auf Verbindungen", "Ready - waiting for connections"},
    {"net.closed", "Verbindung zum Relay beendet", "Relay connection closed"},
    {"net.no_internet", "Offline - keine Internetverbindung", "Offline - no internet connection"},
    {"net.no_relay", "Offline - Relay nicht erreichbar", "Offline - relay unreachable"},
};

std::atomic<Language> language{Language::German};

}  // namespace

Language current_language() { return language.load(); }
void set_language(Language value) { language.store(value); }

std::string tr(std::string_view key) {
  for (const auto& row : table) {
    if (row.key == key) return std::string(current_language() == Language::German ? row.german : row.english);
  }
  return std::string(key);
}

}  // namespace wl
