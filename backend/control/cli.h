// Running an agent CLI (claude, codex, gemini, agy) for the MCP registration:
// in the home folder, with nothing of the application's environment but HOME
// and the login-shell PATH, no input, and a deadline.
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace control {

struct CliOutput {
  bool success = false;  // it ran and exited with status 0
  // Standard output followed directly by standard error (invalid UTF-8
  // replaced); "HOME 없음" without HOME; the system's error text when the
  // program could not be started.
  std::string text;
};

// `program` is looked up on the login-shell PATH. A run that outlives the
// deadline has its process group killed and fails, with a line saying so
// after whatever it printed.
CliOutput cli(const std::string& program, const std::vector<std::string>& args);

#ifdef ZK_TEST_BUILD
namespace testing {
void set_cli_deadline(std::chrono::milliseconds d);
}
#endif

}  // namespace control
