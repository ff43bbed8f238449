#pragma once
// Running the X command-line tools (xdotool, xwininfo, xprop) from window tests.
#include <cstdio>
#include <string>

namespace wl::test {

// The command's whole standard output.
inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char chunk[256];
  while (pipe && std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
  if (pipe) ::pclose(pipe);
  return out;
}

// Its first line, without the line feed (a window id, for instance).
inline std::string first_output_line(const std::string& command) {
  std::string out = command_output(command);
  return out.substr(0, out.find('\n'));
}

}  // namespace wl::test
