// Replacing a file that others read at any moment: the new contents are written beside it under
// a temporary name, made durable and renamed over it, so a reader finds the old file or the new
// one, never half of either.
#pragma once

#include <filesystem>
#include <string_view>

namespace brelon::platform {

// Puts `contents` at `target`, readable by all (mode 0644, whatever the umask). A symbolic link
// at `target` is replaced by the file, never written through; the temporary file is never
// opened through one either, and is removed when anything fails. Throws std::runtime_error
// with the reason for the operator ("cannot create PATH: Permission denied").
void replace_file(const std::filesystem::path& target, std::string_view contents);

}  // namespace brelon::platform
