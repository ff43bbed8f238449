#pragma once
// What the update tests share: an update server with the test authority trusted, a program body of
// this machine's kind with its checksum, and a private data and machine folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "crypto/primitives.h"
#include "support/tempenv/temp_env.h"
#include "support/update_server/update_server.h"

namespace wl::test {

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string sha256_hex(const std::string& body) {
  auto digest = wl::sha256(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  return wl::hex_lower(digest);
}

// The newer program as the update server offers it.
inline const std::string& next_program() {
  static const std::string bytes = file_bytes(WENDLOOP_NEXT_BINARY);
  return bytes;
}

inline std::string record_json(const std::string& version, const std::string& url, const std::string& sha,
                               std::uint64_t size) {
  return "{\"version\":\"" + version + "\",\"url\":\"" + url + "\",\"sha256\":\"" + sha +
         "\",\"size\":" + std::to_string(size) + ",\"notes\":\"\"}";
}

class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("TN_UPDATE_CA", server.ca_file().string());
    env.set("TN_UPDATE_URL", server.url(UpdateServer::record_path));
    env.set("ProgramData", (temp / "programdata").string());
    env.set("TN_CONFIG", (temp / "config").string());
    std::filesystem::create_directories(temp / "programdata" / "Wendloop");
    std::filesystem::create_directories(temp / "config");
  }

  // The newer program at "/dl/next" and a record that names it.
  void offer_next(const std::string& version = "0.30.0") {
    server.route("/dl/next", UpdateRoute::bytes(next_program()));
    server.record(record_json(version, server.url("/dl/next"), sha256_hex(next_program()), next_program().size()));
  }

  std::filesystem::path machine() const { return temp / "programdata" / "Wendloop"; }

  UpdateServer server;
  TempDir temp;
  ScopedEnv env;
};

}  // namespace wl::test
