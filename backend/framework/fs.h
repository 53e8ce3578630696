// Durable file writes shared by every state file.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include "framework/result.h"

namespace fw {

// Writes `bytes` to `path` so that readers see either the old or the new
// content, never a mix: a uniquely named temporary file beside the target
// (mode `mode`), write, fsync, rename over the target, fsync the folder.
// Concurrent writers never remove each other's temporary files; leftovers of a
// writer whose process is gone (its pid is in the name), or older than an
// hour, are removed on the next write.
// Errors name the step, the path and the system error.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// The step of an atomic write that failed. After every step but the last the
// temporary file is gone and the target unchanged; after a failed folder sync
// the new content is in place (atomic_write does not count it as a failure).
enum class WriteStep { CreateTemp, Write, Sync, Rename, SyncFolder };
struct WriteFailure {
  WriteStep step;
  int error;                     // errno
  std::filesystem::path path;    // the temporary file; the target for Rename, the folder for SyncFolder
  std::string describe() const;  // "<step> <path>: <system error>", as atomic_write says it
};
// The same write, telling which step failed, for callers that word their own
// error text; nothing on success.
std::optional<WriteFailure> atomic_write_steps(const std::filesystem::path& path, std::string_view bytes,
                                               unsigned mode = 0600);

// Creates the folder (and parents) and sets its mode (0700 for private folders).
Status ensure_private_dir(const std::filesystem::path& dir, unsigned mode = 0700);

// Reads a whole file; a missing file fails with ErrorKind::NotFound.
Result<std::string> read_file(const std::filesystem::path& path, size_t limit = SIZE_MAX);

// Reads an open descriptor to its end, appending to `out`: 0, or the errno of
// the read that failed (EINTR is retried), or EFBIG once `out` holds more than
// `limit` bytes. For callers that open the file themselves (to check what
// they opened, or to word their own errors); the descriptor stays open.
int read_to_end(int fd, std::string& out, size_t limit = SIZE_MAX);

}  // namespace fw
