#pragma once
// What a process holds in memory, read from /proc.
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace wl::test {

// VmRSS in KiB; none when it cannot be read (the process has ended).
std::optional<std::uint64_t> resident_kib(pid_t pid);

}  // namespace wl::test
