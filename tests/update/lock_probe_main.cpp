// Started by restart_program in the tests: writes whether it could take the window's instance lock,
// then its arguments, one a line, to the file TN_PROBE_OUT names.
#include <cstdlib>
#include <fstream>

#include "tray/instance.h"

int main(int argc, char** argv) {
  const char* out = std::getenv("TN_PROBE_OUT");
  if (!out) return 2;
  auto claim = wl::tray::claim_instance_lock(false);
  bool claimed = claim && claim->outcome == wl::platform::ClaimOutcome::claimed;
  std::ofstream file(std::string(out) + ".tmp");
  file << (claimed ? "claimed" : "held") << "\n";
  for (int i = 1; i < argc; ++i) file << argv[i] << "\n";
  file.close();
  std::rename((std::string(out) + ".tmp").c_str(), out);
  return 0;
}
