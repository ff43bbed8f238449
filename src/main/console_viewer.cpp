/*
 * Runs a viewer session from the command line and turns its course into printed lines and an exit
 * code. The session is started on the process runtime, while the calling thread polls the shared
 * state every 200 ms and prints what has changed since the last round. Requests such as a monitor
 * choice or a file to send go out through the same shared state. The polling loops have no return:
 * a reached target, a failure status or a time limit leaves them through end_with.
 */
#include "main/console_viewer.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "main/modes.h"
#include "shared/runtime.h"
#include "viewer/viewer_session.h"
#include "wire/wire_message.h"
#include "xfer/file_receiver.h"

namespace wl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollRound = std::chrono::milliseconds(200);
constexpr double kConnectLimitSeconds = 30;
constexpr double kAskLimitSeconds = 45;
constexpr double kFileLimitSeconds = 120;
constexpr std::uint64_t kDefaultPictureTarget = 10;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void end_with(const std::string& line, int code) {
  // say flushes, so the verdict is out before the process ends.
  say(line);
  end_process(code);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string one_decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string number_text(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

struct PictureSeen {
  std::uint64_t seq = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

PictureSeen current_picture(const SharedHostState& shared) {
  auto picture = shared.latest_picture.get();
  // Before the first picture the number is 0, the same as the loops' starting last_seq, so no
  // frame line is printed yet.
  if (!picture) return {};
  return {picture->seq, picture->width, picture->height};
}

// The status text is what tells the loops that a session has failed, so its leading word must stay
// as it is.
bool status_is_failure(const std::string& status) { return status.size() >= 6 && status.starts_with("Fehler"); }

// The state of --connect between two rounds.
struct ConnectLoop {
  // The initializers below read args, so it must stay declared before them. Both references must
  // outlive the loop.
  const Arguments& args;
  const SharedHost& shared;
  Clock::time_point start = Clock::now();
  // Values count from the option: 1 is the ID, 2 the password, 3 the target. "--connect 123456 pw
  // 25" waits for picture 25; without the last value it is 10.
  std::uint64_t target = args.number_value<std::uint64_t>("--connect", 3, kDefaultPictureTarget);
  std::optional<std::uint8_t> monitor = requested_monitor();
  std::optional<std::string> file = args.value("--sendfile");
  bool game = args.has("--game");
  std::uint64_t last_seq = 0;
  bool monitors_listed = false;
  bool first_actions_done = false;
  bool monitor_confirmed = false;
  bool game_switched = false;

  std::optional<std::uint8_t> requested_monitor() const {
    auto value = args.value("--monitor");
    if (!value) return std::nullopt;
    // The limit of 255 keeps the cast below from wrapping; a value that doesn't parse counts as no
    // request.
    auto n = parse_unsigned(*value, 255);
    if (!n) return std::nullopt;
    return static_cast<std::uint8_t>(*n);
  }

  void list_monitors() {
    if (monitors_listed) return;
    auto monitors = shared->remote_monitors.get();
    // An empty list means nothing to print yet, so the next round looks again.
    if (monitors.empty()) return;
    for (std::size_t i = 0; i < monitors.size(); ++i)
      say("monitor " + std::to_string(i) + ": " + monitors[i].name + " " + std::to_string(monitors[i].width) + "x" +
          std::to_string(monitors[i].height));
    monitors_listed = true;
  }

  void first_connect_actions(bool connected) {
    if (first_actions_done || !connected) return;
    // Set before the actions, so they are tried once per run, whatever comes of them.
    first_actions_done = true;
    if (monitor) {
      say("switching to monitor " + std::to_string(*monitor));
      shared->send_to_session(WireMessage{wire::ChooseMonitor{*monitor}});
    }
    if (file) {
      shared->file_sender.with([&](std::shared_ptr<FileReceiver>& receiver) {
        if (!receiver) return say("FAIL: kein Transfer-Modul");
        say("sending file " + *file);
        receiver->start_file_send(*file);
      });
    }
  }

  void confirm_monitor(bool connected) {
    // The request went out in first_connect_actions; the switch counts as done once monitor_index
    // shows the requested number.
    if (!monitor || monitor_confirmed || !connected || shared->monitor_index.load() != *monitor) return;
    monitor_confirmed = true;
    const ScreenSize size = shared->remote_screen.get();
    say("monitor active " + std::to_string(*monitor) + " -> " + std::to_string(size.width) + "x" +
        std::to_string(size.height));
  }

  void pictures(bool connected) {
    if (game && !game_switched && connected) {
      // The mode is sent and stored locally together, once, in the first round that finds the
      // session connected.
      game_switched = true;
      shared->send_to_session(WireMessage{wire::SetSessionMode{1}});
      shared->game_mode.store(true);
      say("mode -> game");
    }
    const PictureSeen picture = current_picture(*shared);
    // Polling sees only the latest picture. If the number goes from 3 to 9 between two rounds, one
    // line for 9 appears, and the target is compared with that number, not with the lines printed.
    if (picture.seq != last_seq) {
      say("frame " + std::to_string(picture.seq) + " " + std::to_string(picture.width) + "x" +
          std::to_string(picture.height));
      last_seq = picture.seq;
    }
    // A target of 0 is reached by no picture at all: success also needs the session to be connected.
    if (picture.seq >= target && connected) report_success(picture.seq);
    // Checked after the target, so a round that finds both a sufficient picture and a failure
    // status still ends as a success.
    const std::string status = shared->viewer_status.get();
    if (status_is_failure(status)) end_with("FAIL: " + status, 1);
    if (seconds_since(start) > kConnectLimitSeconds) end_with("FAIL: " + status, 1);
  }

  [[noreturn]] void report_success(std::uint64_t seq) {
    const SessionStats stats = shared->stats.get();
    const RemoteCursor cursor = shared->remote_cursor.get();
    say("OK: " + std::to_string(seq) + " Frames in " + one_decimal(seconds_since(start)) + "s, " +
        number_text(stats.fps) + " fps, " + number_text(stats.kbit_s) + " kbit/s, " + std::to_string(stats.rtt_ms) +
        " ms rtt, Cursor (" + std::to_string(cursor.x) + ", " + std::to_string(cursor.y) + ", " +
        (cursor.visible ? "true" : "false") + ")");
    end_with(std::string("Transport: ") + (shared->direct_active.load() ? "direkt (P2P)" : "Relay") + " (" +
                 std::to_string(shared->direct_units.load()) + " Bilder direkt per UDP, Rest ueber den Relay)",
             0);
  }

  void file_result() {
    // Takes the first finished outgoing row as a copy, so it can be used after the access to the
    // list has ended. Incoming files don't count.
    std::optional<TransferEntry> done = shared->transfers.with([](std::vector<TransferEntry>& rows) {
      for (const TransferEntry& row : rows)
        if (!row.incoming && row.finished) return std::optional<TransferEntry>(row);
      return std::optional<TransferEntry>();
    });
    if (done) {
      // A finished row can also be a failed one; the error text decides between exit codes 1 and
      // 0.
      if (!done->error.empty()) end_with("FILE FAIL: " + done->name + " - " + done->error, 1);
      end_with("FILE OK: " + done->name + " (" + std::to_string(done->done) + " Bytes)", 0);
    }
    if (seconds_since(start) > kFileLimitSeconds) end_with("FILE FAIL: Zeitueberschreitung", 1);
  }

  void round() {
    const bool connected = shared->viewer_connected.load();
    list_monitors();
    first_connect_actions(connected);
    confirm_monitor(connected);
    // With --sendfile the transfer alone decides the outcome: the picture target, --game and the
    // 30 s limit are not looked at, and 120 s applies.
    if (file) file_result();
    else pictures(connected);
  }
};

}  // namespace

void run_connect_viewer(const Arguments& args, const SharedHost& shared) {
  // Built before the session starts, so the time limits include connecting.
  ConnectLoop loop{args, shared};
  // Always a password: the empty text when none was given.
  spawn_viewer_session(process_runtime().get_executor(), shared, args.text_value("--connect", 1),
                       args.text_value("--connect", 2));
  for (;;) {
    std::this_thread::sleep_for(kPollRound);
    loop.round();
  }
}

void run_ask_viewer(const Arguments& args, const SharedHost& shared) {
  const std::uint64_t target = args.number_value<std::uint64_t>("--ask", 2, kDefaultPictureTarget);
  const Clock::time_point start = Clock::now();
  // No password at all, unlike --connect, which passes an empty text when none was given.
  spawn_viewer_session(process_runtime().get_executor(), shared, args.text_value("--ask", 1), std::nullopt);
  std::uint64_t last_seq = 0;
  for (;;) {
    std::this_thread::sleep_for(kPollRound);
    const std::uint64_t seq = current_picture(*shared).seq;
    if (seq != last_seq) {
      say("frame " + std::to_string(seq));
      last_seq = seq;
    }
    if (last_seq >= target && shared->viewer_connected.load())
      end_with("OK: " + std::to_string(last_seq) + " Frames in " + one_decimal(seconds_since(start)) + "s, Code " +
                   shared->session_code.get(),
               0);
    const std::string status = shared->viewer_status.get();
    if (status_is_failure(status)) end_with("FAIL: " + status, 1);
    // Comes last, so a target reached in the same round still wins over the limit.
    if (seconds_since(start) > kAskLimitSeconds) end_with("FAIL: Zeitueberschreitung - " + status, 1);
  }
}

}  // namespace wl
