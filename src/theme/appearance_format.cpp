// The format of appearance.json: what is read leniently, field by field, and how it is written.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "theme/theme.h"

namespace wl {
namespace {

using nlohmann::json;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr float smallest_scale = 0.85f;
constexpr float largest_scale = 1.35f;
constexpr std::uint64_t largest_radius = 16;

// Null when the key is absent. The pointer refers into `object`, which must outlive its use.
const json* member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// JSON integers that are not negative; fractions (also 4.0) and numbers beyond 64 bits are not.
std::optional<std::uint64_t> non_negative_integer(const json& value) {
  // The parser stores integers without a minus sign as unsigned; the signed branch covers
  // non-negative values held in the signed type.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

// An empty string counts as no value, which matches how appearance_json writes an unset device.
std::optional<std::string> non_empty_string(const json& value) {
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  return value.get<std::string>();
}

// Anything but an array of three gives no accent, while a bad channel inside such an array only
// becomes 0: [300, -5, 12.0] yields 255, 0, 0.
std::optional<std::array<std::uint8_t, 3>> read_accent(const json& value) {
  if (!value.is_array() || value.size() != 3) return std::nullopt;
  std::array<std::uint8_t, 3> channels{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = non_negative_integer(value[i]);
    channels[i] = number ? static_cast<std::uint8_t>(std::min<std::uint64_t>(*number, 255)) : 0;
  }
  return channels;
}

float clamped_scale(double number) {
  const float scale = static_cast<float>(number);
  if (std::isnan(scale)) return 1.0f;
  return std::clamp(scale, smallest_scale, largest_scale);
}

// Each field is judged alone, so one bad value does not cost the others. Fields that are absent,
// or fail a check made here, keep what `out` already holds.
void read_fields(const json& object, Appearance& out) {
  if (auto* v = member(object, "preset"); v && v->is_string() && find_theme_preset(v->get_ref<const std::string&>()))
    out.preset = v->get<std::string>();
  // Unlike preset or scale, a present but malformed accent clears the field instead of keeping the
  // default.
  if (auto* v = member(object, "accent")) out.accent = read_accent(*v);
  if (auto* v = member(object, "scale"); v && v->is_number()) out.scale = clamped_scale(v->get<double>());
  if (auto* v = member(object, "radius")) {
    // The limit is applied in 64 bits before narrowing; a cast first would turn 256 into 0. So 40
    // gives 16, while -3 or 4.5 changes nothing.
    if (auto number = non_negative_integer(*v)) out.radius = static_cast<std::uint8_t>(std::min(*number, largest_radius));
  }
  if (auto* v = member(object, "mic_on"); v && v->is_boolean()) out.mic_on = v->get<bool>();
  if (auto* v = member(object, "snd_on"); v && v->is_boolean()) out.snd_on = v->get<bool>();
  if (auto* v = member(object, "mic_dev")) out.mic_dev = non_empty_string(*v);
  if (auto* v = member(object, "spk_dev")) out.spk_dev = non_empty_string(*v);
  if (auto* v = member(object, "lang"); v && v->is_string()) {
    const auto& lang = v->get_ref<const std::string&>();
    if (lang == "de" || lang == "en") out.lang = lang;
  }
}

}  // namespace

// Scale is compared exactly, so the smallest difference counts as a change and a NaN scale never
// equals itself.
bool Appearance::eq(const Appearance& other) const {
  return preset == other.preset && lang == other.lang && mic_dev == other.mic_dev && spk_dev == other.spk_dev &&
         accent == other.accent && scale == other.scale && mic_on == other.mic_on && snd_on == other.snd_on &&
         radius == other.radius;
}

Appearance parse_appearance(std::string_view bytes) {
  Appearance out = Appearance::defaults();
  // The file reader delivers up to one byte beyond the limit, and that extra byte is what makes an
  // oversized file fall back to the defaults here.
  if (bytes.size() > appearance_file_limit) return out;
  while (bytes.starts_with(byte_order_mark)) bytes.remove_prefix(byte_order_mark.size());
  json document = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return out;  // also a parse failure, which leaves a discarded value
  read_fields(document, out);
  return out;
}

// Counterpart of parse_appearance. A scale that is not finite is written as null, which
// read_fields skips as not a number, so the default applies on the next load.
std::string appearance_json(const Appearance& appearance) {
  json object = json::object();  // keys come out sorted
  // Without an accent the key is left out altogether rather than written as null.
  if (appearance.accent) {
    const auto& [red, green, blue] = *appearance.accent;
    object["accent"] = json::array({red, green, blue});
  }
  object["lang"] = appearance.lang;
  object["mic_dev"] = appearance.mic_dev.value_or("");
  object["mic_on"] = appearance.mic_on;
  object["preset"] = appearance.preset;
  object["radius"] = appearance.radius;
  // Widened to double, so 1.1f is written as 1.100000023841858.
  object["scale"] = std::isfinite(appearance.scale) ? json(static_cast<double>(appearance.scale)) : json(nullptr);
  object["snd_on"] = appearance.snd_on;
  object["spk_dev"] = appearance.spk_dev.value_or("");
  // A device name from the system may hold bytes that are not UTF-8; they must not stop the save.
  return object.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace wl
