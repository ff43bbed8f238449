// test_meetserver [--tls] [--lobby] [--sfu] [--page <path> <file> <content type>]…: a loopback meeting server
// for end-to-end tests and demonstrations. Prints "port <n>", "base <url>", "ws <url>" and, with
// --tls, "ca <file>" (the authority to trust, e.g. through TN_MEET_CA) on standard output.
// SIGUSR1 makes the open links silent, SIGUSR2 closes them; SIGINT or SIGTERM end the server.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string_view>

#include "support/meetserver/meet_server.h"

int main(int argc, char** argv) {
  wl::test::MeetServerOptions options;
  bool lobby = false;
  struct PageArg {
    const char* path;
    const char* file;
    const char* type;
  };
  std::vector<PageArg> pages;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--tls") options.tls = true;
    else if (arg == "--lobby") lobby = true;
    else if (arg == "--sfu") options.sfu = true;
    else if (arg == "--page" && i + 3 < argc) {
      pages.push_back(PageArg{argv[i + 1], argv[i + 2], argv[i + 3]});
      i += 3;
    } else {
      std::fprintf(stderr, "Aufruf: test_meetserver [--tls] [--lobby] [--sfu] [--page <Pfad> <Datei> <Typ>]...\n");
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  for (int number : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM}) sigaddset(&signals, number);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's thread starts: it inherits the mask
  signal(SIGPIPE, SIG_IGN);

  wl::test::MeetServer server(options);
  server.set_lobby_default(lobby);
  for (const auto& page : pages) server.serve_file(page.path, page.file, page.type);
  std::printf("port %u\nbase %s\nws %s\n", server.port(), server.base().c_str(), server.ws_url().c_str());
  if (options.tls) std::printf("ca %s\n", server.ca_file().c_str());
  std::fflush(stdout);

  for (;;) {
    int number = 0;
    if (sigwait(&signals, &number) != 0) continue;
    if (number == SIGUSR1) server.go_silent();
    else if (number == SIGUSR2) server.close_links();
    else break;
  }
  return 0;
}
