#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wl {

enum class FileMode { Normal, OwnerOnly };

// Writes through a fresh "<path>.tmp" (O_EXCL, no link followed) and a rename, so a crash
// never leaves half a file. OwnerOnly creates the file with mode 0600 (for files that hold a secret).
Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         FileMode mode = FileMode::Normal);

// Whole file as bytes; none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// At most max_bytes of a regular file; none for a link, a device, a folder or a read error.
std::optional<std::string> read_file_capped(const std::filesystem::path& path, std::size_t max_bytes);

// Appends one chunk with a single write on a file opened for appending, so lines written by
// several processes never tear. A link or anything but a regular file is refused. Failures are
// reported, never thrown. A new file gets 0666 less the umask or the folder's default ACL.
Status append_file(const std::filesystem::path& path, std::string_view content);

// The system's text for errno.
std::string os_error_text(int error_number);

}  // namespace wl
