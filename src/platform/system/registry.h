#pragma once
// A small file-backed registry: one JSON file per hive. The machine hive lies beside the machine
// folder, the user hive in the user folder; TN_REGISTRY_DIR moves both (tests point it at a
// temporary folder). The machine GUID is read from the system's machine id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wl::platform {

enum class Hive { LocalMachine, CurrentUser };

std::optional<std::string> registry_read_string(Hive hive, std::string_view key, std::string_view name);
Status registry_write_string(Hive hive, std::string_view key, std::string_view name, std::string_view data);
Status registry_delete_value(Hive hive, std::string_view key, std::string_view name);
// 32-bit numbers (REG_DWORD).
Status registry_write_dword(Hive hive, std::string_view key, std::string_view name, std::uint32_t data);
std::optional<std::uint32_t> registry_read_dword(Hive hive, std::string_view key, std::string_view name);
// The value names of a key in the order they were first written.
std::vector<std::string> registry_value_names(Hive hive, std::string_view key);
// Deletes a key with every key below it ("A\B" also removes "A\B\C", never "A\BC"). Writes fail
// rather than replace a hive file that does not parse.
Status registry_delete_tree(Hive hive, std::string_view key);

// The machine GUID exactly as stored (no trimming): /etc/machine-id, or the file named by
// TN_MACHINE_ID_FILE; none when it cannot be read.
std::optional<std::string> machine_guid();

}  // namespace wl::platform
