// Running a helper program (sqlite3) with a deadline, from the detector's
// threads on the blocking pool.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace term_meta {

struct Command {
  std::string program;  // absolute path; no PATH search
  std::vector<std::string> args;
  std::vector<std::string> env;  // "KEY=value"; empty: nothing inherited
};

// Standard output of the program, whatever its exit status; standard error
// is discarded. Nothing when it cannot start, when it has not ended within
// `seconds` plus 500 ms (its process group then gets SIGTERM, a grace period
// and SIGKILL, and it is reaped), or when it prints more than `max_output`
// bytes. Output is drained while waiting, so a program that prints more than
// a pipe holds still ends. Runs through platform::run.
std::optional<std::string> output_within(const Command& cmd, unsigned seconds, size_t max_output = 16u << 20);

}  // namespace term_meta
