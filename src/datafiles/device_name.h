#pragma once
// The human-readable name this machine shows to others.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wl {

// Keeps letters and digits of any script and " -._", at most 40 kept characters, then trims spaces.
std::string sanitize_device_name(std::string_view text);
// The same without the trim: what a name field shows while it is typed in.
std::string keep_device_name_characters(std::string_view text);
// An IPv4 or IPv6 address, or an IPv4 address of at most 15 characters followed by " ", "/" or ":".
bool looks_like_network_address(std::string_view name);
// The first usable name of: host name, TN_NAME, COMPUTERNAME, HOSTNAME, the "hostname" command.
std::string device_display_name();
// The cleaned content of name.txt when not empty, else device_display_name().
std::string load_device_name();
// Cleans and stores the custom name; an empty result deletes name.txt.
Status store_device_name(std::string_view text);

// How long ago a time (ms since 1970, 0 = never) was, in German; now_ms is the current time.
std::string relative_time_text(std::int64_t t_ms, std::int64_t now_ms);
std::string relative_time_text(std::int64_t t_ms);

}  // namespace wl
