// meeting_bench: what one participant of a room of four costs, through the test meeting server's SFU on
// loopback (the others receive only): CPU with the test tone alone, with the emulated camera added, and
// with a 1920x1080 screen share added; then its memory while one receiver stops reading for a while, and
// optionally over a long run; printed as a table (session/bench_table.h). Not a timed test; run it from
// <build>/bench:
//   meeting_bench [seconds per CPU row = 60] [stall seconds = 60] [soak minutes = 0]
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "meeting/wait_until.h"
#include "session/bench_table.h"
#include "session/process_usage.h"
#include "support/meetserver/meet_role_env.h"
#include "support/meetserver/meet_server.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using wl::test::ChildProcess;

// Runs meeting roles as child processes in rooms on one shared server and turns their CPU, memory
// and traffic into table rows. main starts the X server and the meeting server, then cpu_rows
// opens a room for each mix of senders and stall_row opens one more; both append to the row list
// that main prints last. In each room the receivers are started before the senders, flowing() has
// to succeed and the warm-up has to pass before a reading counts. A room without media adds a
// failed row and the run goes on.
constexpr auto kWarmUp = 4s;
constexpr auto kJoinBound = 60s;
constexpr int kReceivers = 3;

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

using wl::bench::wait_until;

// One meeting room and the roles started in it. It keeps a reference to the server, which must
// outlive it, and owns the processes, so what add() returns may be used only while the Room
// exists.
class Room {
 public:
  Room(wl::test::MeetServer& server, const std::string& display, const fs::path& folder, std::string name)
      : server_(server), display_(display), folder_(folder), name_(std::move(name)) {}

  // `option` sends; the role runs this long.
  ChildProcess& add(const std::string& option, const std::string& who, std::chrono::seconds length,
                    std::vector<std::string> more = {}) {
    // The role reads its arguments by position: option, room, password, name, seconds, then any
    // extras, such as the "123456789" that stall_row passes to --meetalles.
    std::vector<std::string> args{WENDLOOP_BINARY, option, name_, "pw", who, std::to_string(length.count())};
    args.insert(args.end(), more.begin(), more.end());
    auto env = wl::test::meet_role_env(server_.base(), folder_ / who, display_);
    env["TN_TESTKAMERA"] = "name=Testkamera";
    // The home folder follows from the role's name, so names must differ within a room or two
    // processes would share one.
    env["HOME"] = (folder_ / who).string();
    processes_.push_back(std::make_unique<ChildProcess>(std::move(args), std::move(env)));
    return *processes_.back();
  }
  // Media flows once the SFU has forwarded frames to the receivers.
  bool flowing() {
    // The counter belongs to the server and still holds the frames of earlier rooms, so only
    // growth from here on counts: starting at 1000, the wait ends once it passes 1050.
    const std::uint64_t before = server_.sfu_forwarded();
    return wait_until([&] { return server_.sfu_forwarded() > before + 50; }, kJoinBound);
  }
  std::string outputs() const {
    std::string text;
    for (const auto& p : processes_) text += p->output() + "\n---\n";
    return text;
  }

 private:
  wl::test::MeetServer& server_;
  std::string display_;
  fs::path folder_;
  std::string name_;
  // Held by pointer, so references handed out by add() survive when the vector grows and moves its
  // elements.
  std::vector<std::unique_ptr<ChildProcess>> processes_;
};

using wl::bench::BenchRow;
using wl::bench::fixed;

// A label for the table and the role options that together make up one participant; each option
// becomes a process of its own.
struct Mix {
  const char* label;
  std::vector<const char*> sending_roles;
};

// One participant of a room of four; the SFU's figures are media payload (sealed frames, no RTP or SRTP).
std::string cpu_name(const Mix& mix) {
  return std::string("meeting via the SFU, ") + mix.label + ": sender CPU (100 % = one core)";
}
std::string bandwidth_name(const Mix& mix) {
  return std::string("meeting via the SFU, ") + mix.label + ": media bytes/s sent (payload into the SFU)";
}

void cpu_rows(wl::test::MeetServer& server, const std::string& display, const fs::path& root,
              std::chrono::seconds window, std::vector<BenchRow>& out) {
  // One participant's sending sides, each a role of its own: the tone, the camera, the screen.
  const Mix mixes[] = {
      {"tone", {"--meetton"}},
      {"tone + camera 640x360", {"--meetton", "--meetkamera"}},
      {"tone + camera + screen 1920x1080", {"--meetton", "--meetkamera", "--meetschirm"}},
  };
  // The roles must outlast warm-up and window, with 20 s to spare for joining: a 60 s window gives
  // 84 s.
  const auto length = std::chrono::duration_cast<std::chrono::seconds>(kWarmUp + window + 20s);
  int number = 0;
  for (const Mix& mix : mixes) {
    // Lives for one pass of the loop, and its number keeps the room names apart: bench-cpu-0,
    // bench-cpu-1, bench-cpu-2.
    Room room(server, display, root, "bench-cpu-" + std::to_string(number++));
    for (int i = 0; i < kReceivers; ++i) room.add("--meetempfang", "Empfang" + std::to_string(i), length);
    std::vector<ChildProcess*> sender;
    // role + 6 skips the "--meet" prefix, so "--meetkamera" joins as "Senderkamera". Every sending
    // role needs that prefix.
    for (const char* role : mix.sending_roles) sender.push_back(&room.add(role, std::string("Sender") + (role + 6), length));
    if (!room.flowing()) {
      std::printf("%s: no media through the SFU\n%s\n", mix.label, room.outputs().c_str());
      out.push_back(wl::bench::failed_row(cpu_name(mix), wl::fail("keine Medien durch die SFU")));
      continue;
    }
    std::this_thread::sleep_for(kWarmUp);
    std::vector<wl::bench::CpuWindow> windows;
    for (ChildProcess* p : sender) {
      auto w = wl::bench::CpuWindow::start(p->pid());
      if (w) windows.push_back(*w);
    }
    // Both counters are cumulative, so they are read right before the window and subtracted
    // afterwards.
    const std::uint64_t forwarded_before = server.sfu_forwarded();
    const wl::test::SfuBytes bytes_before = server.sfu_bytes();
    std::this_thread::sleep_for(window);
    double percent = 0, rss = 0;
    // Turns false when a sender has no start window, no end reading or no RSS. The sums then hold
    // only the readings that succeeded, and the row says that a role ended early.
    bool complete = windows.size() == sender.size();
    for (std::size_t i = 0; i < windows.size(); ++i) {
      auto use = windows[i].read();
      auto bytes = wl::bench::process_rss_bytes(sender[i]->pid());
      complete = complete && use && bytes;
      if (use) percent += use->percent();
      if (bytes) rss += megabytes(*bytes);
    }
    // The requested length, not a measured one, divides the counters: 5400 more forwarded frames
    // over 60 s make 90 frames/s.
    const double seconds = std::chrono::duration<double>(window).count();
    const double frames = static_cast<double>(server.sfu_forwarded() - forwarded_before) / seconds;
    const double up = static_cast<double>(server.sfu_bytes().in - bytes_before.in) / seconds;
    const std::string over = fixed(seconds, 0) + " s, one of 4 sending" + (complete ? "" : " (a role ended early)");
    out.push_back(BenchRow{cpu_name(mix), fixed(percent, 1) + " %", "-", "-", over + ", RSS " + fixed(rss, 1) + " MiB"});
    out.push_back(BenchRow{bandwidth_name(mix), wl::bench::rate_text(up), "-", "-", over + ", SFU forwards " + fixed(frames, 0) + " frames/s to " +
                                         std::to_string(kReceivers) + " receivers"});
  }
}

// The sender's memory while one receiver stops reading (SIGSTOP), then after it reads again.
void stall_row(wl::test::MeetServer& server, const std::string& display, const fs::path& root,
               std::chrono::seconds stall, std::chrono::minutes soak, std::vector<BenchRow>& out) {
  const std::string name = "meeting sender (--meetalles) RSS peak while one of " + std::to_string(kReceivers) +
                           " receivers stops reading, vs an equal span with all reading";
  // Two spans of the stall length are needed, one with all reading and one with a receiver
  // stopped. With 60 s and no soak this gives 4 + 120 + 40 = 164 s; the 40 s cover joining and the
  // 5 s after the stall.
  const auto length = std::chrono::duration_cast<std::chrono::seconds>(kWarmUp + 2 * stall + soak + 40s);
  Room room(server, display, root, "bench-stall");
  std::vector<ChildProcess*> receivers;
  for (int i = 0; i < kReceivers; ++i) receivers.push_back(&room.add("--meetempfang", "Empfang" + std::to_string(i), length));
  ChildProcess& sender = room.add("--meetalles", "Alles", length, {"123456789"});
  if (!room.flowing()) {
    std::printf("stall: no media through the SFU\n%s\n", room.outputs().c_str());
    out.push_back(wl::bench::failed_row(name, wl::fail("keine Medien durch die SFU")));
    return;
  }
  std::this_thread::sleep_for(kWarmUp);
  std::uint64_t baseline = 0, peak = 0;
  {  // the same span with every receiver reading: what the sender's own ramp-up adds
    wl::bench::PeakRss sampler(sender.pid());
    std::this_thread::sleep_for(stall);
    baseline = sampler.peak_bytes();
  }
  // Single readings between the two spans, for the row's note; the peaks come from the samplers.
  const auto sender_before = wl::bench::process_rss_bytes(sender.pid());
  const auto stopped_before = wl::bench::process_rss_bytes(receivers[0]->pid());
  {
    // A new sampler, so this peak starts afresh and is not mixed with the baseline's.
    wl::bench::PeakRss sampler(sender.pid());
    ::kill(receivers[0]->pid(), SIGSTOP);
    std::this_thread::sleep_for(stall);
    ::kill(receivers[0]->pid(), SIGCONT);
    // Sampling goes on after SIGCONT, so the peak also takes in what the sender needs while the
    // receiver catches up.
    std::this_thread::sleep_for(5s);
    peak = sampler.peak_bytes();
  }
  const auto sender_after = wl::bench::process_rss_bytes(sender.pid());
  const auto stopped_after = wl::bench::process_rss_bytes(receivers[0]->pid());
  // A missing reading means there is nothing to compare, and the row below dereferences all four.
  // Returning here also skips the soak.
  if (!sender_before || !sender_after || !stopped_before || !stopped_after) {
    std::printf("stall: a process ended\n%s\n", room.outputs().c_str());
    out.push_back(wl::bench::failed_row(name, wl::fail("ein Prozess endete")));
    return;
  }
  auto mib = [](std::uint64_t bytes) { return fixed(megabytes(bytes), 1) + " MiB"; };
  // Peak, baseline and their ratio: 150 MiB against 100 MiB shows 1.50. A baseline of 0 shows "-"
  // instead of dividing by it.
  out.push_back(BenchRow{name, mib(peak), mib(baseline),
                         baseline > 0 ? fixed(static_cast<double>(peak) / static_cast<double>(baseline), 2) : "-",
                         std::to_string(stall.count()) + " s stopped; sender " + mib(*sender_before) + " before, " +
                             mib(*sender_after) + " after; stopped receiver " + mib(*stopped_before) + " -> " +
                             mib(*stopped_after)});
  // With the default soak of 0 the loop does not run. The stall row is already stored, so a sender
  // that ends during the soak cuts short only these printed lines.
  for (int minute = 1; minute <= soak.count(); ++minute) {
    std::this_thread::sleep_for(1min);
    const auto rss = wl::bench::process_rss_bytes(sender.pid());
    if (!rss) {
      std::printf("soak: the sender ended after %d min\n", minute);
      return;
    }
    std::printf("soak minute %2d: sender RSS %.1f MiB\n", minute, megabytes(*rss));
    // Shows each minute at once even when stdout is a pipe or a file, which would otherwise be
    // buffered.
    std::fflush(stdout);
  }
}

// Takes an argument only if the number reaches the end of the text and is not negative: "30" gives
// 30, while "30s", "-5" or a missing argument give the fallback.
long argument(int argc, char** argv, int index, long fallback) {
  if (argc <= index) return fallback;
  char* end = nullptr;
  const long value = std::strtol(argv[index], &end, 10);
  return end && *end == '\0' && value >= 0 ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds window(argument(argc, argv, 1, 60));
  const std::chrono::seconds stall(argument(argc, argv, 2, 60));
  const std::chrono::minutes soak(argument(argc, argv, 3, 0));
  std::string why;
  // The screen has the 1920x1080 that the screen share row names in its label.
  auto x = wl::test::XServer::start({.width = 1920, .height = 1080}, &why);
  if (!x) {
    std::printf("meeting_bench: no X server: %s\n", why.c_str());
    return 1;
  }
  wl::test::TempDir root;
  // Serves all rooms in turn, which is why the functions above work with counter differences.
  wl::test::MeetServer server(wl::test::MeetServerOptions{.sfu = true});
  std::printf("meeting_bench: %u cores, %lld s per row\n", std::thread::hardware_concurrency(),
              static_cast<long long>(window.count()));
  std::vector<BenchRow> rows;
  cpu_rows(server, x->display(), root.path(), window, rows);
  stall_row(server, x->display(), root.path(), stall, soak, rows);
  std::printf("\n%s", wl::bench::render_table(rows).c_str());
  // Failed rows appear only in the table; the exit status is 1 just when the X server does not
  // start.
  return 0;
}
