#pragma once
// Reading TN_ settings from the environment.
#include <cstdint>
#include <optional>
#include <string>

namespace wl {

// The variable's value when it is set and valid UTF-8; none otherwise. An empty value is a value.
std::optional<std::string> env_text(const char* name);

// True when the variable exists with a valid value, even an empty one.
bool env_is_set(const char* name);

// Sets the variable (none: removes it) under the lock env_text reads with.
void env_set(const char* name, const std::optional<std::string>& value);

// A whole-number setting; unset, invalid, negative or 0 gives the default.
std::uint64_t env_positive_int(const char* name, std::uint64_t fallback);

}  // namespace wl
