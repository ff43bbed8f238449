#pragma once
// Running the reference tools (openssl, ffmpeg) as shell commands built from fixed text and numbers only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"

namespace wl::bench {

// Everything the command wrote to standard output (standard error is dropped); fails when it did not
// exit with 0.
Result<std::string> command_output(const std::string& command);

// Starts the command, hands `write_input` a writer for its standard input, closes it and waits. Gives the
// command's standard error (standard output is dropped) and the time from start to exit.
struct PipedRun {
  std::string error_output;
  std::chrono::duration<double> elapsed{};
};
using InputWriter = std::function<bool(std::span<const std::uint8_t>)>;
Result<PipedRun> run_with_input(const std::string& command, const std::function<void(const InputWriter&)>& write_input);

}  // namespace wl::bench
