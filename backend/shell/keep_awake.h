// Keeps the computer from idle sleep while agents work: an inhibitor child
// holds a logind "idle:sleep" lock for as long as it runs. Where no login
// manager answers (containers, bare X servers) nothing can hold the lock, and
// turning keep-awake on fails with kNoLoginManager instead of pretending.
//
// The child ends with the application, however it ends (SIGKILL included),
// twice over: it runs with the parent-death signal SIGKILL (through setpriv),
// and it reads its standard input from a pipe whose other end only this
// process holds (close-on-exec), so a child that reads its input sees end of
// file. The lock goes with it.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "framework/lock.h"
#include "framework/result.h"
#include "platform/process.h"

namespace keep_awake {

inline constexpr const char* kTarget = "zeb_korvane_desktop_lib::keep_awake";
inline constexpr const char* kNoLoginManager =
    "no login manager answers on the system bus, so nothing can keep the computer awake";

// The running keep-awake child; at most one.
extern fw::Mutex<std::optional<platform::Child>> SLOT;

// Starts (on) or stops (off) the child; called with SLOT held. A child that
// ended by itself is dropped first. The failure is the start error's text.
fw::Status apply(std::optional<platform::Child>& slot, bool on);

// Replaces the inhibitor command (program and arguments) for tests; nothing
// restores the product's choice.
void set_command_for_tests(std::optional<std::vector<std::string>> argv);

// keep_awake_set.
void register_commands();

}  // namespace keep_awake
