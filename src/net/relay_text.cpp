/*
 * Builds the outgoing JSON by joining strings and reads incoming JSON with a non-throwing parser,
 * so malformed input ends in default values instead of an exception.
 */
#include "net/relay_text.h"

#include <nlohmann/json.hpp>

namespace wl {

std::string host_register_text(std::string_view identity, std::string_view clean_name) {
  return R"({"t":"host_register","secret":")" + std::string(identity) + R"(","name":")" + std::string(clean_name) +
         R"("})";
}

std::string connect_text(std::string_view id_digits) {
  return R"({"t":"connect","id":")" + std::string(id_digits) + R"("})";
}

namespace {

// The fallback also covers a member of another type: {"id":7} gives "" for "id", because numbers
// are not converted.
std::string string_member(const nlohmann::json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

}  // namespace

RelayText read_relay_text(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A failed parse becomes null, which is not an object, so all three members take their
  // fallbacks.
  if (value.is_discarded()) value = nullptr;
  return RelayText{string_member(value, "t", ""), string_member(value, "id", ""), string_member(value, "msg", "?")};
}

std::string viewer_relay_error_text(std::string_view msg) {
  if (msg == "offline") return "ID ist nicht online";
  if (msg == "busy") return "Host hat bereits eine Sitzung";
  return std::string(msg);
}

}  // namespace wl
