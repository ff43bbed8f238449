/*
 * Runs one account sync from the command line: it picks a token, sends the stored book's devices
 * to the relay and prints the account's answer line by line. The exit code starts at 1 and becomes
 * 0 only after a successful reply, so each way out before that counts as a failure.
 */
#include "main/sync_selftest.h"

#include <algorithm>
#include <cstdio>

#include "account/account_sync.h"
#include "account/session.h"
#include "partners/book.h"

namespace wl {

namespace {

// Caps the printed list but not the summary: with 35 returned devices the OK line says 35 and 20
// of them are listed.
constexpr std::size_t kListedDevices = 20;

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

std::string device_line(const SyncDevice& device) {
  return "  " + device.id + " " + (device.name.empty() ? std::string("-") : device.name) + " " +
         std::to_string(device.at) + (device.deleted ? " (entfernt)" : "");
}

}  // namespace

std::string synctest_token(const Arguments& args) {
  auto given = args.value("--synctest");
  if (given && !given->empty() && !given->starts_with("--")) return *given;
  auto session = load_session();
  return session ? session->token : std::string();
}

int run_sync_selftest(const Arguments& args, const std::string& relay) {
  std::string token = synctest_token(args);
  int code = 1;
  if (token.empty()) {
    print_line("SYNCTEST: kein Token - erst anmelden");
  } else {
    auto devices = Book::load().sync_devices();
    print_line("SYNCTEST: " + std::to_string(devices.size()) + " Geraete gehen hoch");
    // Flushed before the network call so that the upload line is visible while the sync is still
    // waiting.
    std::fflush(stdout);
    auto reply = sync_devices(relay, token, devices);
    if (!reply) {
      print_line("SYNCTEST FEHLER: " + reply.error_text());
    } else {
      print_line("SYNCTEST OK: Konto " + reply->username + ", Stand " + std::to_string(reply->rev) + ", " +
                 std::to_string(reply->devices.size()) + " Geraete zurueck");
      std::size_t listed = std::min(reply->devices.size(), kListedDevices);
      for (std::size_t i = 0; i < listed; ++i) print_line(device_line(reply->devices[i]));
      code = 0;
    }
  }
  std::fflush(stdout);
  return code;
}

}  // namespace wl
