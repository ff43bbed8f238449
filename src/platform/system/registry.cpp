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
  if (auto dir = env_text("TN_REGISTRY_DIR"); dir && !is_blank(*dir)) {
    return std::filesystem::path(*dir) / (hive == Hive::LocalMachine ? "hklm.json" : "hkcu.json");
  }
  if (hive == Hive::LocalMachine) return program_data_folder() / "Wendloop.registry.json";
  auto home = env_text("HOME");
  std::filesystem::path base = home ? std::filesystem::path(*home) / ".config" : std::filesystem::path(".");
  return base / "tarnovelle" / "registry.json";
}

nlohmann::json load_hive(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

// Serialises writers of this process; other processes are kept apart by flock on a lock file.
std::mutex hive_mutex;

template <class Change>
Status modify_hive(Hive hive, Change change) {
  std::lock_guard guard(hive_mutex);
  auto file = hive_file(hive);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto lock_path = file;
  lock_path += ".lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail("Registrierung: " + os_error_text(errno));
  ::flock(lock_fd, LOCK_EX);
  auto root = load_hive(file);
  change(root);
  Status written = write_file_atomic(file, root.dump(2), FileMode::OwnerOnly);
  ::flock(lock_fd, LOCK_UN);
  ::close(lock_fd);
  if (!written) return fail("Registrierung: " + written.error_text());
  return {};
}

}  // namespace

std::optional<std::string> registry_read_string(Hive hive, std::string_view key, std::string_view name) {
  auto root = load_hive(hive_file(hive));
  auto k = root.find(std::string(key));
  if (k == root.end() || !k->is_object()) return std::nullopt;
  auto v = k->find(std::string(name));
  if (v == k->end() || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

Status registry_write_string(Hive hive, std::string_view key, std::string_view name, std::string_view data) {
  return modify_hive(hive, [&](nlohmann::json& root) {
    auto& k = root[std::string(key)];
    if (!k.is_object()) k = nlohmann::json::object();
    k[std::string(name)] = std::string(data);
  });
}

Status registry_delete_value(Hive hive, std::string_view key, std::string_view name) {
  return modify_hive(hive, [&](nlohmann::json& root) {
    auto k = root.find(std::string(key));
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
