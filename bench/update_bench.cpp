// The update download: http_get plus SHA-256 of a 200 MiB body over loopback TLS, beside
// "curl -o /dev/null" and "sha256sum" of the same body, in one run. Prints MB/s of both and the peak
// resident memory of our side against the body size. The server runs in a child process, so its copy
// of the body does not count.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "base/text.h"
#include "crypto/primitives.h"
#include "support/update_server/update_server.h"
#include "update/release.h"

namespace {

// Forks a server process, receives its URL and CA file path through a pipe, then downloads and
// hashes the body in the parent under a memory measurement. The order matters: the baseline is
// read and the peak reset before the download, and the peak is read before the body is written to
// disk for sha256sum. The exit code is 0 within the memory limit, 2 above it and 1 when the setup
// or the download fails.
constexpr std::size_t body_size = 200u * 1024 * 1024;

// Finds the line that starts with key, which must include the colon, and lets atol skip the
// padding and stop at the unit: "VmRSS:   5120 kB" gives 5120. Returns -1 if no line matches.
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  }
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fixed seed yields the same bytes in each run, so the printed hash prefix stays comparable.
// Eight bytes are filled per step; body_size is a multiple of 8, so no tail is left as zeros.
std::string random_body() {
  std::string body(body_size, '\0');
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
    auto value = random();
    std::memcpy(&body[i], &value, 8);
  }
  return body;
}

// The time includes starting the shell and the tool. A command that does not exit with 0 gives -1.
double timed_shell(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return seconds_since(start);
}

}  // namespace

int main() {
  int to_parent[2];
  if (::pipe(to_parent) != 0) return 1;
  pid_t server_pid = ::fork();
  if (server_pid == 0) {
    wl::test::UpdateServer server;
    server.route("/big", wl::test::UpdateRoute::bytes(random_body()));
    // Sent after the route is set up, so the parent's blocking read also waits for the body to be
    // generated.
    std::string facts = server.url("/big") + "\n" + server.ca_file().string() + "\n";
    (void)!::write(to_parent[1], facts.data(), facts.size());
    ::pause();
    return 0;
  }
  char buffer[1024] = {};
  ssize_t n = ::read(to_parent[0], buffer, sizeof buffer - 1);
  if (n <= 0) return 1;
  auto lines = wl::split(std::string(buffer, static_cast<std::size_t>(n)), '\n');
  const std::string url = lines.at(0), ca = lines.at(1);
  ::setenv("TN_UPDATE_CA", ca.c_str(), 1);

  long base_kib = status_kib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
  auto start = std::chrono::steady_clock::now();
  auto body = wl::update::http_get(url);
  if (!body) {
    std::fprintf(stderr, "http_get: %s\n", body.error_text().c_str());
    ::kill(server_pid, SIGKILL);
    return 1;
  }
  // The span views the downloaded bytes in place, so the call itself needs no second copy of the
  // body.
  auto digest = wl::sha256(std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size()));
  double ours = seconds_since(start);
  long peak_kib = status_kib("VmHWM:");
  std::string our_hex = wl::hex_lower(digest);
  std::string copy_path = "/tmp/wl_update_bench_body";
  { std::ofstream(copy_path, std::ios::binary) << *body; }
  // clear alone keeps the capacity; shrink_to_fit asks for the memory back before the tools are
  // timed.
  body->clear();
  body->shrink_to_fit();

  double curl_s = timed_shell("curl -s -o /dev/null --cacert '" + ca + "' '" + url + "'");
  double sum_s = timed_shell("sha256sum '" + copy_path + "' > /dev/null");
  std::remove(copy_path.c_str());
  ::kill(server_pid, SIGKILL);
  ::waitpid(server_pid, nullptr, 0);

  // Rates use decimal megabytes: the body is 209.7 MB, so 0.5 s gives about 419 MB/s.
  const double mb = body_size / 1e6;
  long growth_kib = peak_kib - base_kib;
  std::printf("body                      %zu bytes (%s...)\n", body_size, our_hex.substr(0, 12).c_str());
  std::printf("http_get + sha256         %.2f s  %.0f MB/s\n", ours, mb / ours);
  std::printf("curl -o /dev/null         %.2f s  %.0f MB/s\n", curl_s, mb / curl_s);
  std::printf("sha256sum                 %.2f s  %.0f MB/s\n", sum_s, mb / sum_s);
  std::printf("curl + sha256sum          %.2f s  %.0f MB/s\n", curl_s + sum_s, mb / (curl_s + sum_s));
  std::printf("peak RSS growth           %.1f MiB for a %.1f MiB body (%.1f %%), limit 110 %%\n", growth_kib / 1024.0,
              body_size / 1048576.0, 100.0 * growth_kib * 1024 / body_size);
  // The limit is 220 MiB for the 200 MiB body: growth of 210 MiB returns 0, 230 MiB returns 2.
  return growth_kib * 1024 <= static_cast<long>(body_size * 1.1) ? 0 : 2;
}
