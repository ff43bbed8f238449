/*
 * Sends one file to the peer on a thread of its own: a start message, the data in chunks, an end
 * message, then a wait for the peer to confirm the bytes. The thread learns about the peer only
 * through the shared atomics acked, refused and closed, which it polls between short sleeps.
 * Progress and the final result go to the transfer list, where the row of a refused file keeps the
 * text already there.
 */
#include "xfer/file_send.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "base/files.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto pause_after_chunk = 1ms;
constexpr auto pause_window_full = 3ms;
constexpr auto pause_final_ack = 5ms;

class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

ssize_t read_some(int fd, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void publish_progress(const SendJob& job, std::uint64_t done, bool finished, std::string error = {}) {
  if (!finished) {
    // A row that has ended meanwhile (the peer refused the file, or acknowledged all of it) stays ended:
    // a late progress step must not reopen it or wipe the peer's reason.
    bool listed = false;
    update_transfer(*job.list, job.id, false, [&](TransferEntry& e) {
      listed = true;
      if (!e.finished) e.done = done;
    });
    // Falling through means the list has no row for this send, for example after a full list
    // dropped it; it is then added anew.
    if (listed) return;
  }
  publish_transfer(*job.list, {job.name, std::move(error), job.size, done, job.id, false, finished});
}

enum class Outcome { sent, failed };

// Streams the file with at most max_unacknowledged bytes in flight; `sent` counts what went out.
Outcome stream_file(const SendJob& job, int fd, std::uint64_t& sent) {
  std::vector<std::uint8_t> buffer(file_chunk_size);
  auto progress_time = SteadyClock::now();
  std::uint64_t seen_ack = 0;
  for (;;) {
    if (job.refused->load()) return Outcome::failed;
    if (job.closed->load()) {
      report_send_failure(job, "Sitzung beendet");
      return Outcome::failed;
    }
    std::uint64_t acked = job.acked->load();
    // The counter is written elsewhere and may run ahead of sent; a plain unsigned difference
    // would then wrap to a huge value and block the window. With nothing acknowledged, 64 full
    // chunks of 65,536 bytes make 4,194,304 in flight, and reading pauses.
    std::uint64_t in_flight = sent > acked ? sent - acked : 0;
    if (in_flight < max_unacknowledged) {
      ssize_t n = read_some(fd, buffer.data(), buffer.size());
      if (n < 0) {
        report_send_failure(job, os_error_text(errno));
        return Outcome::failed;
      }
      if (n == 0) {
        job.send(WireMessage{wire::FileEnd{job.id, true, {}}});
        return Outcome::sent;
      }
      // The chunk carries its file offset, so sent may grow only after the message is built: the
      // first three full chunks go out at 0, 65,536 and 131,072.
      job.send(WireMessage{wire::FileData{job.id, sent, Bytes(buffer.begin(), buffer.begin() + n)}});
      sent += static_cast<std::uint64_t>(n);
      publish_progress(job, sent, false);
      std::this_thread::sleep_for(pause_after_chunk);
      continue;
    }
    // Any movement of the counter restarts the timeout, so a slow peer is tolerated and only one
    // that stands still past ack_timeout ends the send.
    if (acked != seen_ack) {
      seen_ack = acked;
      progress_time = SteadyClock::now();
    } else if (SteadyClock::now() - progress_time > job.timings.ack_timeout) {
      report_send_failure(job, "Gegenstelle antwortet nicht");
      return Outcome::failed;
    }
    std::this_thread::sleep_for(pause_window_full);
  }
}

void wait_final_ack(const SendJob& job, std::uint64_t sent) {
  auto timer = SteadyClock::now();
  std::uint64_t seen = job.acked->load();
  for (;;) {
    std::uint64_t acked = job.acked->load();
    if (acked >= sent || job.closed->load() || job.refused->load()) return;
    if (acked != seen) {
      seen = acked;
      timer = SteadyClock::now();
    } else if (SteadyClock::now() - timer > job.timings.ack_timeout) {
      return;
    }
    std::this_thread::sleep_for(pause_final_ack);
  }
}

}  // namespace

void report_send_failure(const SendJob& job, const std::string& text) {
  publish_progress(job, 0, true, text);
  job.send(WireMessage{wire::FileEnd{job.id, false, text}});
}

void send_file_thread(const SendJob& job) {
  OpenFile file(job.path);
  if (file.fd() < 0) {
    report_send_failure(job, os_error_text(errno));
    return;
  }
  job.send(WireMessage{wire::FileStart{job.id, job.size, job.name}});
  std::uint64_t sent = 0;
  if (stream_file(job, file.fd(), sent) == Outcome::failed) return;
  wait_final_ack(job, sent);
  if (job.refused->load()) return;  // the row keeps the peer's reason
  std::uint64_t acked = job.acked->load();
  std::string error;
  // A timeout or a closed session can leave fewer bytes confirmed than sent, which becomes the
  // row's error; 524,288 of 1,000,000, for example, is reported with both numbers.
  if (acked < sent) error = "nur " + std::to_string(acked) + " von " + std::to_string(sent) + " Bytes bestaetigt";
  publish_progress(job, std::min(acked, sent), true, std::move(error));
}

}  // namespace wl
