/*
 * Runs shell commands through popen, either collecting standard output or feeding standard input
 * and collecting standard error. Both forms wait for the command in pclose and judge its wait
 * status in one place, so a nonzero exit becomes an error that names the command.
 */
#include "session/tool_command.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace wl::bench {

namespace {

// The -1 comes from pclose itself. A command ended by a signal has no exit code and is reported as
// -1.
Status exit_status(int status, const std::string& command) {
  if (status == -1) return fail("Befehl nicht gestartet: " + command);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail("Befehl endete mit Fehler (" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                "): " + command);
  }
  return {};
}

// Trailing newlines are cut first: "a\nb\n\n" gives "b", and text of newlines alone gives an empty
// string.
std::string last_line(const std::string& text) {
  const std::string body = text.substr(0, text.find_last_not_of('\n') + 1);
  const auto start = body.rfind('\n');
  return start == std::string::npos ? body : body.substr(start + 1);
}

}  // namespace

Result<std::string> command_output(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return fail("Befehl nicht gestartet: " + command);
  std::string out;
  std::array<char, 4096> chunk{};
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  if (Status ended = exit_status(::pclose(pipe), command); !ended) return ended.error();
  return out;
}

Result<PipedRun> run_with_input(const std::string& command, const std::function<void(const InputWriter&)>& write_input) {
  // The popen pipe carries input here, so standard error takes a file; the process id keeps two
  // running programs apart.
  const auto error_file = std::filesystem::temp_directory_path() /
                          ("wl_bench_stderr_" + std::to_string(::getpid()) + ".txt");
  const auto started = std::chrono::steady_clock::now();
  FILE* pipe = ::popen((command + " >/dev/null 2>" + error_file.string()).c_str(), "w");
  if (!pipe) return fail("Befehl nicht gestartet: " + command);
  bool open = true;
  write_input([&](std::span<const std::uint8_t> bytes) {
    // After one short write `open` stays false: later writes are skipped and the false result
    // tells the callback to stop.
    open = open && std::fwrite(bytes.data(), 1, bytes.size(), pipe) == bytes.size();
    return open;
  });
  // Closing the pipe gives the command its end of input; the clock is read after it has exited.
  const int status = ::pclose(pipe);
  PipedRun run;
  run.elapsed = std::chrono::steady_clock::now() - started;
  std::ostringstream errors;
  errors << std::ifstream(error_file).rdbuf();
  run.error_output = errors.str();
  std::error_code ignored;
  std::filesystem::remove(error_file, ignored);
  // Judged before the short write, since a command that failed early explains why its input was
  // cut off.
  if (Status ended = exit_status(status, command); !ended) {
    return fail(ended.error_text() + ": " + last_line(run.error_output));
  }
  if (!open) return fail("Eingabe nicht vollstaendig geschrieben: " + command);
  return run;
}

}  // namespace wl::bench
