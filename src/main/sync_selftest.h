#pragma once
// `--synctest [token]`: uploads the address book to the account and prints the account's list. Ends
// with 1 when there is no token or the sync fails, as the other self-tests do on failure.
#include <string>

#include "main/arguments.h"

namespace wl {

// The argument after the option unless it is missing, empty or another option; else the saved
// session's token; else empty.
std::string synctest_token(const Arguments& args);

int run_sync_selftest(const Arguments& args, const std::string& relay);

}  // namespace wl
