/*
 * Two endless loops read the shared host state at a fixed pace and report it on standard output.
 * They change nothing in that state and never return, so the process stays until something else
 * ends it.
 */
#include "main/console_host.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "datafiles/folders.h"

namespace wl {

void run_headless_host(const SharedHost& shared) {
  std::printf("Wendloop headless host, relay = %s\n", shared->relay_url.c_str());
  std::printf("password = %s\n", shared->session_password.get().c_str());
  // Output to a pipe or file is buffered in blocks; without the flush a reader would see these
  // lines much later.
  std::fflush(stdout);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string id = shared->own_id.get();
    if (id.empty()) continue;
    std::string status = shared->host_status.get();
    std::string session = shared->session_status.get();
    std::printf("ID %s | %s | %s\n", id.c_str(), status.c_str(), session.c_str());
    std::fflush(stdout);
  }
}

void run_as_host_without_ui(const SharedHost& shared) {
  append_capture_log("Oberflaeche geht nicht - laufe als Host ohne Fenster weiter");
  std::string last;
  bool first = true;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::string id = shared->own_id.get();
    std::string status = shared->host_status.get();
    std::string line = "ohne Fenster: ID " + id + " | " + status;
    // A steady host adds nothing to the log; only a new ID or status does.
    if (!first && line == last) continue;
    first = false;
    last = line;
    append_capture_log(line);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

}  // namespace wl
