// A STUN responder for manual tests and network-namespace tests:
//   wl_stun_responder [--bind 127.0.0.1] [--port 3478] [--mode normal] [--limit N] [--offset K]
// Prints "bereit <address>" once listening and serves until it is ended by a signal.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "support/stun/stun_responder.h"

int main(int argc, char** argv) {
  wl::test::StunResponderOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    std::string value = argv[i + 1];
    if (name == "--bind") options.bind_address = value;
    else if (name == "--port") options.port = static_cast<std::uint16_t>(std::atoi(value.c_str()));
    else if (name == "--limit") options.answer_limit = std::atoi(value.c_str());
    else if (name == "--offset") options.port_offset = std::atoi(value.c_str());
    else if (name == "--mode") {
      auto mode = wl::test::parse_stun_mode(value);
      if (!mode) {
        std::fprintf(stderr, "unbekannter Modus: %s\n", value.c_str());
        return 2;
      }
      options.mode = *mode;
    } else {
      std::fprintf(stderr, "unbekannte Option: %s\n", name.c_str());
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the serving thread starts, so it inherits the mask
  wl::test::StunResponder responder(options);
  if (!responder.ok()) {
    std::fprintf(stderr, "kann %s:%u nicht binden\n", options.bind_address.c_str(), options.port);
    return 1;
  }
  std::printf("bereit %s\n", responder.address().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
