// The desktop's trash (the freedesktop.org trash layout), where a file or
// folder the user no longer wants goes instead of being deleted: it can be
// put back from any file manager, which reads where it came from and when
// it was deleted from a small info file beside it.
//
// The home trash is $XDG_DATA_HOME/Trash ($HOME/.local/share/Trash when that
// variable is unset or not absolute), with the item under files/<name> and
// its info under info/<name>.trashinfo:
//
//   [Trash Info]
//   Path=/home/ana/.claude-work          (percent-encoded bytes)
//   DeletionDate=2026-12-12T21:04:05     (local time, no zone)
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace platform::trash {

// The home trash folder for the home folder `home`; not created.
std::filesystem::path home_trash(const std::filesystem::path& home);

// Creates the trash and its files/ and info/ folders (mode 0700 when new).
// The failure text is the system's description.
fw::Status ensure(const std::filesystem::path& trash);

// Moves `item` (an absolute path, which must be on the trash's file system)
// into the trash as `name`, or `name`-1, `name`-2, ... when that name is
// taken. The info file is created exclusively first, which reserves the name
// against other trashers; when the move then fails it is removed again and
// the item stays where it was. Returns the item's new path. The failure
// text is the system's description.
fw::Result<std::filesystem::path> move_in(const std::filesystem::path& trash, const std::filesystem::path& item,
                                          const std::string& name, std::chrono::system_clock::time_point deleted);

// The info file's text for `item` deleted at `deleted`.
std::string info_text(const std::filesystem::path& item, std::chrono::system_clock::time_point deleted);
// Percent-encodes every byte outside the URI unreserved set and "/".
std::string encode_path(std::string_view path);

}  // namespace platform::trash
