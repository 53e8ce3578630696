// CLI sign-ins that are still running: the sign-in runner adds the process
// group of each one it starts, the cancel command removes it, and the exit
// handler empties the map and ends every group left.
#pragma once
#include <map>
#include <string>

#include <sys/types.h>

#include "framework/lock.h"

namespace setup {

// Agent name → process-group id of its running sign-in.
inline fw::Mutex<std::map<std::string, pid_t>> LOGIN_PIDS;

}  // namespace setup
