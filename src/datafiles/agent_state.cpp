/*
 * Converts the published state to and from JSON and keeps it in state.json in the folder that
 * config_folder picks. Reading yields either a complete record or none, and writing replaces the
 * file as a whole.
 */
#include "datafiles/agent_state.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "datafiles/folders.h"

namespace wl {

std::optional<Published> parse_agent_state(std::string_view text) {
  auto root = nlohmann::json::parse(text, nullptr, false);
  // With exceptions off, bad JSON gives a discarded value, which is not an object either, so this
  // one test covers both.
  if (!root.is_object()) return std::nullopt;
  auto id = root.find("id");
  auto password = root.find("password");
  auto at = root.find("at");
  auto desktop = root.find("desktop");
  if (id == root.end() || password == root.end() || at == root.end() || desktop == root.end()) return std::nullopt;
  // Negative or fractional times such as -1 or 1.5 are refused; 0 passes.
  if (!id->is_string() || !password->is_string() || !desktop->is_string() || !at->is_number_unsigned()) {
    return std::nullopt;
  }
  return Published{id->get<std::string>(), password->get<std::string>(), at->get<std::uint64_t>(),
                   desktop->get<std::string>()};
}

std::optional<Published> load_agent_state() {
  auto text = read_file(config_folder() / "state.json");
  if (!text) return std::nullopt;
  return parse_agent_state(*text);
}

std::string agent_state_json(const Published& state) {
  // The ordered variant keeps insertion order, where plain json would sort the keys. The strings
  // must be valid UTF-8, or dump throws.
  nlohmann::ordered_json root;
  root["id"] = state.id;
  root["password"] = state.password;
  root["at"] = state.at;
  root["desktop"] = state.desktop;
  return root.dump(2);
}

Status store_agent_state(const Published& state) {
  auto folder = ensure_config_folder();
  return write_file_atomic(folder / "state.json", agent_state_json(state), FileMode::OwnerOnly);
}

}  // namespace wl
