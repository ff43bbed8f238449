/*
 * Finds or creates the identity of this installation and keeps the session password on disk. The
 * identity is stored in a file and in the registry; a valid file wins, and loading fills or
 * corrects the other place. With neither usable it becomes a SHA-256 of the machine GUID or,
 * without one, random bytes, and is written to both.
 */
#include "crypto/identity.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "base/files.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "platform/system/registry.h"

namespace wl {
namespace {

constexpr std::string_view identity_key = "SOFTWARE\\Wendloop";
constexpr std::string_view identity_value = "identity";
constexpr std::string_view guid_key = "SOFTWARE\\Microsoft\\Cryptography";
// Fixed 14-byte prefix so the same installation always derives the same identity.
constexpr std::string_view identity_prefix = "wendloop-id-v1";
static_assert(identity_prefix.size() == 14);

bool is_identity(std::string_view text) { return text.size() == 64 && is_hex_digits(text); }

void random_bytes(std::uint8_t* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) std::abort();  // no usable random source: fatal
}

// The registry value comes first; the platform's own lookup is the fallback.
std::optional<std::string> machine_guid_value() {
  if (auto stored = platform::registry_read_string(platform::Hive::LocalMachine, guid_key, "MachineGuid")) {
    return stored;
  }
  return platform::machine_guid();
}

std::string derived_or_random_identity() {
  std::array<std::uint8_t, 32> digest{};
  if (auto guid = machine_guid_value()) {
    std::string input(identity_prefix);
    input += *guid;
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  } else {
    random_bytes(digest.data(), digest.size());
  }
  // 32 bytes give 64 lower-case hex digits, the form is_identity() asks for.
  return hex_lower(digest);
}

// A failed write is ignored and the caller still gets its identity. A derived one comes out the
// same next time from the same GUID; a random one lasts only if one of the two places took it.
void write_identity_file(std::string_view identity) {
  auto folder = ensure_config_folder();
  (void)write_file_atomic(folder / "identity.txt", identity, FileMode::OwnerOnly);
}

}  // namespace

std::optional<std::string> read_identity() {
  auto stored = platform::registry_read_string(platform::Hive::LocalMachine, identity_key, identity_value);
  if (!stored) return std::nullopt;
  auto t = trimmed(*stored);
  if (!is_identity(t)) return std::nullopt;
  return t;
}

void write_identity(std::string_view identity) {
  (void)platform::registry_write_string(platform::Hive::LocalMachine, identity_key, identity_value, identity);
}

std::string load_device_identity() {
  if (auto text = read_file(config_folder() / "identity.txt")) {
    auto t = trimmed(*text);
    if (is_identity(t)) {
      // A missing or malformed registry copy reads as none, which also differs from `t`, so it is
      // rewritten.
      if (read_identity() != t) write_identity(t);
      return t;
    }
  }
  if (auto stored = read_identity()) {
    write_identity_file(*stored);
    return *stored;
  }
  auto identity = derived_or_random_identity();
  write_identity_file(identity);
  write_identity(identity);
  return identity;
}

std::optional<std::string> load_session_password() {
  auto text = read_file(config_folder() / "password.txt");
  if (!text) return std::nullopt;
  auto t = trimmed(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string generate_session_password() {
  std::array<std::uint8_t, 8> bytes{};
  random_bytes(bytes.data(), bytes.size());
  std::string password;
  // The alphabet has 32 characters and 256 is a multiple of 32, so the mask favours none of them.
  // Example: 42 & 31 is 10, which picks 'k'.
  for (auto b : bytes) password.push_back(password_alphabet[b & 31]);
  return password;
}

Status store_session_password(const std::optional<std::string>& password) {
  auto file = config_folder() / "password.txt";
  if (!password || is_blank(*password)) {
    std::error_code ec;
    // A file that does not exist sets no error here, so clearing twice succeeds.
    std::filesystem::remove(file, ec);
    if (ec) return fail(ec.message());
    return {};
  }
  ensure_config_folder();
  return write_file_atomic(file, trimmed(*password), FileMode::OwnerOnly);
}

}  // namespace wl
