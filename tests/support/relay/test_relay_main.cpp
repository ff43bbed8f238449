// test_relay [--tls] [--delay <ms>] [--rate <bytes/s>] [--web]: a loopback relay for end-to-end tests
// and demonstrations. Prints "port <n>", "url <url>" and, with --tls, "ca <file>" (the authority to
// trust, e.g. through TN_RELAY_CA) on standard output. With --web the relay's port also serves the
// web-service stand-in with its friends actions, which know every host that registered, and each
// registration prints "angemeldet <id> <name>" (a demo learns a home window's ID from it). Controlled
// by signals: SIGUSR1 makes the open links silent, SIGUSR2 closes them; SIGINT or SIGTERM end the relay.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <memory>

#include "support/relay/test_relay.h"
#include "support/webservice/fake_friends.h"
#include "support/webservice/fake_web_service.h"

int main(int argc, char** argv) {
  wl::test::TestRelayOptions options;
  long delay_ms = 0;
  long rate = 0;
  bool web = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--tls") options.tls = true;
    else if (arg == "--delay" && i + 1 < argc) delay_ms = std::atol(argv[++i]);
    else if (arg == "--rate" && i + 1 < argc) rate = std::atol(argv[++i]);
    else if (arg == "--web") web = true;
    else {
      std::fprintf(stderr, "Aufruf: test_relay [--tls] [--delay <ms>] [--rate <Byte/s>] [--web]\n");
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  for (int number : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM}) sigaddset(&signals, number);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the relay's thread starts: it inherits the mask
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<wl::test::FakeWebService> service;
  std::unique_ptr<wl::test::FakeFriends> friends;
  if (web) {
    service = std::make_unique<wl::test::FakeWebService>();
    friends = std::make_unique<wl::test::FakeFriends>(*service);
    options.web_service = service.get();
    options.on_register = [&friends](const std::string& secret, const std::string& id, const std::string& name) {
      friends->add_device(secret, id, name);
      std::printf("angemeldet %s %s\n", id.c_str(), name.c_str());
      std::fflush(stdout);
    };
  }
  wl::test::TestRelay relay(options);
  if (friends) friends->set_online_source([&relay] { return relay.online_hosts(); });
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
  if (friends) friends->set_online_source(nullptr);  // the relay it asks goes first
  return 0;
}
