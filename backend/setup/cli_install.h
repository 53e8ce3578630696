// Installing the coding agents' CLIs and starting their own sign-in.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"

namespace setup {

// How an agent's sign-in starts: a supervised child (program and arguments),
// or a command typed into a new terminal window.
struct LoginPlan {
  bool terminal = false;
  std::string program;
  std::vector<std::string> args;
};

// "unknown agent: <name>" (without a code) for a name outside the table.
fw::Result<LoginPlan> login_plan(const std::string& agent);

// The script origins installer scripts may come from, in order.
std::vector<std::string> allowed_script_origins();

// install_cli: the agent's vendor script or npm package; null or a coded text.
fw::Status install_cli(const std::string& agent);
// login_cli: a supervised sign-in (up to 300 s) or a terminal window.
fw::Status login_cli(const std::string& agent);
// setup_login_cancel: SIGTERM to a running supervised sign-in's group now,
// SIGKILL 2 s later. Never fails.
void cancel_login(const std::string& agent);

}  // namespace setup
