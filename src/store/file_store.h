// A readings store in a file: a new document is written beside it and renamed over it, so a
// reader sees the old document or the new, never part of one; a symbolic link at the path is
// neither followed nor written through.
#pragma once

#include <filesystem>
#include <memory>

#include "store/readings_store.h"

namespace brelon::store {

// The store of the file at `path` (absolute). The file is made readable by everyone (0644),
// so the nodes may run as different users.
std::unique_ptr<ReadingsStore> open_file_store(std::filesystem::path path);

}  // namespace brelon::store
