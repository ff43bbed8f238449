#pragma once
// The console commands --update [--dry] and --apply-update <new> <target>; each returns the exit
// code (1 on failure).
#include <string>

namespace wl::update {

int update_command(bool dry);
int apply_update_command(const std::string& incoming, const std::string& target);

}  // namespace wl::update
