// The account-service replies (login, sync, setup create, inbox, claim) as the web service sends them:
// any bytes are read without crashing, and a reply that reads reads the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/account_sync.h"
#include "account/setup_claim.h"
#include "account/setup_links.h"

namespace {

template <class Read>
void read_twice(Read read, std::string_view body) {
  auto first = read(body);
  auto second = read(body);
  if (first.ok() != second.ok() || (first.ok() && !(*first == *second))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  read_twice(wl::read_login_reply, body);
  read_twice(wl::read_sync_reply, body);
  read_twice(wl::read_setup_create_reply, body);
  read_twice(wl::read_setup_inbox_reply, body);
  read_twice(wl::read_setup_claim_reply, body);
  return 0;
}
