// Durable file writes shared by every state file.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include "framework/result.h"

namespace fw {

// Writes `bytes` to `path` so that readers see either the old or the new
// content, never a mix: a uniquely named temporary file beside the target
// (mode `mode`), write, fsync, rename over the target, fsync the folder.
// Concurrent writers never remove each other's temporary files; leftovers of a
// crashed writer older than an hour are removed on the next write.
// Errors name the path and the system error.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// Creates the folder (and parents) and sets its mode (0700 for private folders).
Status ensure_private_dir(const std::filesystem::path& dir, unsigned mode = 0700);

// Reads a whole file; a missing file fails with ErrorKind::NotFound.
Result<std::string> read_file(const std::filesystem::path& path, size_t limit = SIZE_MAX);

}  // namespace fw
