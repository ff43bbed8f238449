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
constexpr auto pass_interval = std::chrono::milliseconds(200);
constexpr auto connect_limit = std::chrono::seconds(30);
constexpr auto file_limit = std::chrono::seconds(120);
constexpr auto ask_limit = std::chrono::seconds(45);

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void finish(const std::string& line, int exit_code) {
  print_line(line);
  end_process(exit_code);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct PictureHead {
  std::uint64_t seq = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

PictureHead picture_head(SharedHostState& shared) {
  return shared.latest_picture.with([](const std::optional<Picture>& p) {
    return p ? PictureHead{p->seq, p->width, p->height} : PictureHead{};
  });
}

bool status_is_error(const std::string& status) { return status.size() >= 6 && status.starts_with("Fehler"); }

std::string format(const char* pattern, auto... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}

struct ConnectOptions {
  std::string id, password;
  std::uint64_t target = 10;
  bool game = false;
  std::optional<std::uint8_t> monitor;
  std::optional<std::string> send_file;
};

ConnectOptions read_connect_options(const Arguments& args) {
  ConnectOptions o;
  o.id = args.text_value("--connect", 1);
  o.password = args.text_value("--connect", 2);
  o.target = args.number_value<std::uint64_t>("--connect", 3, 10);
  o.game = args.has("--game");
  if (auto text = args.value("--monitor")) {
    if (auto n = parse_unsigned(*text, 255)) o.monitor = static_cast<std::uint8_t>(*n);
  }
  o.send_file = args.value("--sendfile");
  return o;
}

// The state of the console loop between its passes.
struct ConnectLoop {
  const ConnectOptions& options;
  SharedHostState& shared;
  Clock::time_point start;
  std::uint64_t last_seq = 0;
  bool monitors_listed = false, first_actions_done = false, monitor_confirmed = false, game_switched = false;

  void list_monitors() {
    if (monitors_listed) return;
    auto monitors = shared.remote_monitors.get();
    if (monitors.empty()) return;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      print_line(format("monitor %zu: %s %ux%u", i, monitors[i].name.c_str(), monitors[i].width, monitors[i].height));
    }
    monitors_listed = true;
  }

  void first_connect_actions() {
    if (first_actions_done || !shared.viewer_connected) return;
    first_actions_done = true;
    if (options.monitor) {
      print_line(format("switching to monitor %u", static_cast<unsigned>(*options.monitor)));
      shared.send_to_session(WireMessage{wire::ChooseMonitor{*options.monitor}});
    }
    if (options.send_file) {
      auto receiver = shared.file_sender.get();
      if (!receiver) {
        print_line("FAIL: kein Transfer-Modul");
        return;
      }
      print_line("sending file " + *options.send_file);
      receiver->start_file_send(*options.send_file);
    }
  }

  void confirm_monitor() {
    if (!options.monitor || monitor_confirmed || !shared.viewer_connected) return;
    if (shared.monitor_index.load() != *options.monitor) return;
    monitor_confirmed = true;
    auto size = shared.remote_screen.get();
    print_line(format("monitor active %u -> %ux%u", static_cast<unsigned>(*options.monitor), size.width, size.height));
  }

  void pictures_pass() {
    if (options.game && !game_switched && shared.viewer_connected) {
      game_switched = true;
      shared.send_to_session(WireMessage{wire::SetSessionMode{1}});
      shared.game_mode = true;
      print_line("mode -> game");
    }
    auto head = picture_head(shared);
    if (head.seq != last_seq) {
      print_line(format("frame %llu %ux%u", static_cast<unsigned long long>(head.seq), head.width, head.height));
      last_seq = head.seq;
    }
    // A target of 0 still waits for the session to be connected before it reports success.
    if (head.seq >= options.target && shared.viewer_connected) report_ok(head.seq);
    auto status = shared.viewer_status.get();
    if (status_is_error(status)) finish("FAIL: " + status, 1);
    if (Clock::now() - start > connect_limit) finish("FAIL: " + shared.viewer_status.get(), 1);
  }

  [[noreturn]] void report_ok(std::uint64_t seq) {
    auto stats = shared.stats.get();
    auto cursor = shared.remote_cursor.get();
    print_line(format("OK: %llu Frames in %.1fs, %g fps, %g kbit/s, %u ms rtt, Cursor (%d, %d, %s)",
                      static_cast<unsigned long long>(seq), seconds_since(start), static_cast<double>(stats.fps),
                      static_cast<double>(stats.kbit_s), stats.rtt_ms, cursor.x, cursor.y,
                      cursor.visible ? "true" : "false"));
    finish(format("Transport: %s (%llu Bilder direkt per UDP, Rest ueber den Relay)",
                  shared.direct_active ? "direkt (P2P)" : "Relay",
                  static_cast<unsigned long long>(shared.direct_units.load())),
           0);
  }

  void file_pass() {
    auto finished = shared.transfers.with([](const std::vector<TransferEntry>& rows) -> std::optional<TransferEntry> {
      for (const auto& row : rows) {
        if (!row.incoming && row.finished) return row;
      }
      return std::nullopt;
    });
    if (finished) {
      if (!finished->error.empty()) finish("FILE FAIL: " + finished->name + " - " + finished->error, 1);
      finish(format("FILE OK: %s (%llu Bytes)", finished->name.c_str(), static_cast<unsigned long long>(finished->done)),
             0);
    }
    if (Clock::now() - start > file_limit) finish("FILE FAIL: Zeitueberschreitung", 1);
  }
};

}  // namespace

void run_console_connect(const SharedHost& shared, const Arguments& args) {
  ConnectOptions options = read_connect_options(args);
  spawn_viewer_session(process_runtime().get_executor(), shared, options.id, options.password);
  ConnectLoop loop{options, *shared, Clock::now()};
  for (;;) {
    std::this_thread::sleep_for(pass_interval);
    loop.list_monitors();
    loop.first_connect_actions();
    loop.confirm_monitor();
    if (options.send_file) loop.file_pass();
    else loop.pictures_pass();
  }
}

void run_console_ask(const SharedHost& shared, const Arguments& args) {
  std::string id = args.text_value("--ask", 1);
  std::uint64_t target = args.number_value<std::uint64_t>("--ask", 2, 10);
  spawn_viewer_session(process_runtime().get_executor(), shared, id, std::nullopt);
  auto start = Clock::now();
  std::uint64_t last_seq = 0;
  for (;;) {
    std::this_thread::sleep_for(pass_interval);
    auto head = picture_head(*shared);
    if (head.seq != last_seq) {
      print_line(format("frame %llu", static_cast<unsigned long long>(head.seq)));
      last_seq = head.seq;
    }
    if (last_seq >= target && shared->viewer_connected) {
      finish(format("OK: %llu Frames in %.1fs, Code %s", static_cast<unsigned long long>(last_seq),
                    seconds_since(start), shared->session_code.get().c_str()),
             0);
    }
    auto status = shared->viewer_status.get();
    if (status_is_error(status)) finish("FAIL: " + status, 1);
    if (Clock::now() - start > ask_limit) finish("FAIL: Zeitueberschreitung - " + shared->viewer_status.get(), 1);
  }
}

}  // namespace wl
