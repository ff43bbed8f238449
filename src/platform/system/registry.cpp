/*
 * Keeps registry values in JSON files, where each top-level member is a full key path holding an
 * object of named values. Reads load the whole file anew on each call and take no lock; a missing
 * or damaged hive reads as empty. Writes go through modify_hive, which loads, changes and saves
 * the whole hive under a process mutex and a file lock, to keep concurrent writers from losing
 * each other's changes. machine_guid is separate and reads a plain text file.
 */
#include "platform/system/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/files.h"
#include "base/text.h"
#include "platform/system/system.h"

namespace wl::platform {
namespace {

std::filesystem::path hive_file(Hive hive) {
  // A blank override counts as unset, so it cannot turn the hive into a file relative to the
  // working directory.
  if (auto dir = env_text("TN_REGISTRY_DIR"); dir && !is_blank(*dir)) {
    return std::filesystem::path(*dir) / (hive == Hive::LocalMachine ? "hklm.json" : "hkcu.json");
  }
  if (hive == Hive::LocalMachine) return program_data_folder() / "Wendloop.registry.json";
  auto home = env_text("HOME");
  std::filesystem::path base = home ? std::filesystem::path(*home) / ".config" : std::filesystem::path(".");
  return base / "tarnovelle" / "registry.json";
}

// Values keep the order they were written in (the uninstall entry is read in that order).
using HiveJson = nlohmann::ordered_json;

// An absent hive is empty; one that exists but does not parse gives none, so no write replaces it.
std::optional<HiveJson> load_hive(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return HiveJson::object();
  auto text = read_file(file);
  if (!text) return std::nullopt;
  // With exceptions switched off, a parse error yields a discarded value, which is not an object.
  // The next check therefore turns away both broken JSON and valid JSON of another shape, such as
  // an array.
  auto parsed = HiveJson::parse(*text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

// Readers treat a damaged hive as empty, while modify_hive calls load_hive directly because it
// must tell the two apart.
HiveJson readable_hive(Hive hive) { return load_hive(hive_file(hive)).value_or(HiveJson::object()); }

bool is_key_or_below(const std::string& candidate, std::string_view key) {
  // For the key "A\B", the candidate "A\BC" matches the prefix but has 'C' at index 3, so it is
  // refused; "A\B\C" has the backslash there and passes. The comparison is case-sensitive.
  if (candidate.size() < key.size() || candidate.compare(0, key.size(), key) != 0) return false;
  return candidate.size() == key.size() || candidate[key.size()] == '\\';
}

// Serialises writers of this process; other processes are kept apart by flock on a lock file.
std::mutex hive_mutex;

// The change runs on the parsed hive while both locks are held, so it must not call another
// registry write: hive_mutex is not recursive. The hive is saved even when the change altered
// nothing.
template <class Change>
Status modify_hive(Hive hive, Change change) {
  std::lock_guard guard(hive_mutex);
  auto file = hive_file(hive);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // The lock file sits beside the hive, for example hklm.json.lock, and stays there after the
  // write.
  auto lock_path = file;
  lock_path += ".lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail("Registrierung: " + os_error_text(errno));
  ::flock(lock_fd, LOCK_EX);
  // Loading has to come after the lock is taken; an earlier copy could lack what another process
  // has just saved, and saving it would undo that.
  auto root = load_hive(file);
  Status written = root ? Status() : fail(file.string() + " ist beschaedigt und wird nicht ueberschrieben");
  if (root) {
    change(*root);
    written = write_file_atomic(file, root->dump(2), FileMode::OwnerOnly);
  }
  ::flock(lock_fd, LOCK_UN);
  ::close(lock_fd);
  if (!written) return fail("Registrierung: " + written.error_text());
  return {};
}

}  // namespace

std::optional<std::string> registry_read_string(Hive hive, std::string_view key, std::string_view name) {
  auto root = readable_hive(hive);
  auto k = root.find(std::string(key));
  if (k == root.end() || !k->is_object()) return std::nullopt;
  auto v = k->find(std::string(name));
  if (v == k->end() || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

Status registry_write_string(Hive hive, std::string_view key, std::string_view name, std::string_view data) {
  return modify_hive(hive, [&](HiveJson& root) {
    auto& k = root[std::string(key)];
    // A new key starts as null, and one holding something other than an object is replaced by an
    // empty object. Values already in the key keep their place.
    if (!k.is_object()) k = HiveJson::object();
    k[std::string(name)] = std::string(data);
  });
}

Status registry_write_dword(Hive hive, std::string_view key, std::string_view name, std::uint32_t data) {
  return modify_hive(hive, [&](HiveJson& root) {
    auto& k = root[std::string(key)];
    if (!k.is_object()) k = HiveJson::object();
    k[std::string(name)] = data;
  });
}

std::optional<std::uint32_t> registry_read_dword(Hive hive, std::string_view key, std::string_view name) {
  auto root = readable_hive(hive);
  auto k = root.find(std::string(key));
  if (k == root.end() || !k->is_object()) return std::nullopt;
  auto v = k->find(std::string(name));
  // Negative numbers, fractions and strings give none, and so does 4294967296, one above the
  // largest 32-bit value. Checking the 64-bit value first prevents a silent cut to 32 bits.
  if (v == k->end() || !v->is_number_unsigned() || v->get<std::uint64_t>() > 0xffffffffu) return std::nullopt;
  return v->get<std::uint32_t>();
}

std::vector<std::string> registry_value_names(Hive hive, std::string_view key) {
  std::vector<std::string> names;
  auto root = readable_hive(hive);
  auto k = root.find(std::string(key));
  if (k == root.end() || !k->is_object()) return names;
  for (const auto& item : k->items()) names.push_back(item.key());
  return names;
}

Status registry_delete_tree(Hive hive, std::string_view key) {
  return modify_hive(hive, [&](HiveJson& root) {
    // Keys are flat paths, not nested objects, so the whole hive is scanned. erase returns the
    // next element, and end() is read anew each round because erasing moves it.
    for (auto it = root.begin(); it != root.end();) {
      if (is_key_or_below(it.key(), key)) it = root.erase(it);
      else ++it;
    }
  });
}

Status registry_delete_value(Hive hive, std::string_view key, std::string_view name) {
  return modify_hive(hive, [&](HiveJson& root) {
    auto k = root.find(std::string(key));
    // The key itself stays, even when its last value goes. A missing key or value is no error.
    if (k != root.end() && k->is_object()) k->erase(std::string(name));
  });
}

std::optional<std::string> machine_guid() {
  std::filesystem::path file = "/etc/machine-id";
  if (auto over = env_text("TN_MACHINE_ID_FILE")) file = *over;
  auto text = read_file(file);
  if (!text) return std::nullopt;
  // /etc/machine-id ends with a line feed that is not part of the id.
  if (!text->empty() && text->back() == '\n') text->pop_back();
  if (text->empty()) return std::nullopt;
  return text;
}

}  // namespace wl::platform
