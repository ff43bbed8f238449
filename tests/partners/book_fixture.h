/*
 * Gives a test its own data folder and a clock whose wall time the test sets. Building the folder
 * object creates the directory, points TN_CONFIG at it and then writes the identity file, so code
 * run afterwards finds both. The static helpers move raw bytes, which lets tests compare whole
 * files exactly.
 */
#pragma once
// A data folder of the test's own (TN_CONFIG) with a fixed device identity, and a clock set by the test.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "base/clock.h"
#include "base/files.h"
#include "support/tempenv/temp_env.h"

namespace wl::test {

class UnixClock final : public Clock {
 public:
  explicit UnixClock(std::uint64_t seconds) : millis_(static_cast<std::int64_t>(seconds) * 1000) {}
  // Only the wall time is under the test's control; steady time keeps running for real.
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_millis() const override { return millis_.load(); }
  void set_seconds(std::uint64_t seconds) { millis_.store(static_cast<std::int64_t>(seconds) * 1000); }
  void set_millis(std::int64_t millis) { millis_.store(millis); }

 private:
  std::atomic<std::int64_t> millis_;
};

inline constexpr const char* kIdentityA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr const char* kIdentityB = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

struct BookFolder {
  IsolatedFolders folders;
  // Initialised from folders, so it must stay declared after it.
  std::filesystem::path data = folders.root / "data";

  BookFolder() {
    std::filesystem::create_directories(data);
    folders.env.set("TN_CONFIG", data.string());
    use_identity(kIdentityA);
  }
  void use_identity(const std::string& identity) const { write(data / "identity.txt", identity); }

  static void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string read(const std::filesystem::path& path) { return read_file(path).value_or("<fehlt>"); }
};

}  // namespace wl::test
