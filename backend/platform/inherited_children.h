// Children left by an earlier image of this process. A restart replaces the
// program in place (exec), so the processes the previous image started — its
// web processes, tab shells, helpers — stay this process's children while
// nothing in the new image waits for them: each would linger as a zombie once
// it ends.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace platform {

// The ids of this process's children as `proc_root` lists them.
std::vector<pid_t> children_of(pid_t parent, const std::filesystem::path& proc_root = "/proc");

// Collects the children that exist now, before this image has started any of
// its own, and reaps each one when it ends, from one background thread that
// ends when they all have. Waits only for those ids, so the waits of this
// image's own children are not disturbed.
void reap_inherited_children();

}  // namespace platform
