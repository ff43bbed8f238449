// test_relay [--tls] [--delay <ms>] [--rate <bytes/s>]: a loopback relay for end-to-end tests and
// demonstrations. Prints "port <n>", "url <url>" and, with --tls, "ca <file>" (the authority to
// trust, e.g. through TN_RELAY_CA) on standard output. Controlled by signals: SIGUSR1 makes the
// open links silent, SIGUSR2 closes them; SIGINT or SIGTERM end the relay.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/relay/test_relay.h"

int main(int argc, char** argv) {
  wl::test::TestRelayOptions options;
  long delay_ms = 0;
  long rate = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--tls") options.tls = true;
    else if (arg == "--delay" && i + 1 < argc) delay_ms = std::atol(argv[++i]);
    else if (arg == "--rate" && i + 1 < argc) rate = std::atol(argv[++i]);
    else {
      std::fprintf(stderr, "Aufruf: test_relay [--tls] [--delay <ms>] [--rate <Byte/s>]\n");
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  for (int number : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM}) sigaddset(&signals, number);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the relay's thread starts: it inherits the mask
  signal(SIGPIPE, SIG_IGN);

  wl::test::TestRelay relay(options);
  if (delay_ms > 0) relay.set_forward_delay(std::chrono::milliseconds(delay_ms));
  if (rate > 0) relay.set_forward_rate(static_cast<std::size_t>(rate));
  std::printf("port %u\nurl %s\n", relay.port(), relay.url().c_str());
  if (options.tls) std::printf("ca %s\n", relay.ca_file().c_str());
  std::fflush(stdout);

  for (;;) {
    int number = 0;
    if (sigwait(&signals, &number) != 0) continue;
    if (number == SIGUSR1) relay.go_silent();
    else if (number == SIGUSR2) relay.close_links();
    else break;
  }
  return 0;
}
