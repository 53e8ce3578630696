// Setup children that are still running: the setup runner records the
// process group of each child it starts (a sign-in under its agent's name,
// every other child under "#<pid>") and removes it when the run ends; the
// sign-in cancel signals an agent's group; the exit handler empties the map
// and ends every group left.
#pragma once
#include <map>
#include <string>

#include <sys/types.h>

#include "framework/lock.h"

namespace setup {

// Key → process-group id (the child leads its own group).
inline fw::Mutex<std::map<std::string, pid_t>> LOGIN_PIDS;

}  // namespace setup
