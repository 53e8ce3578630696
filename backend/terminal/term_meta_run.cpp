/*
 * Turns a Command into one bounded process run and reduces every way it can fail to an empty
 * optional, so a caller gets either the complete output or nothing.
 */
#include "terminal/term_meta_run.h"

#include <chrono>

#include "platform/process.h"

namespace term_meta {

std::optional<std::string> output_within(const Command& cmd, unsigned seconds, size_t max_output) {
  platform::Command c;
  c.program = cmd.program;
  c.args = cmd.args;
  std::map<std::string, std::string> vars;
  for (const auto& e : cmd.env) {
    size_t eq = e.find('=');
    // An entry without "=" or with nothing before it is skipped. The first "=" splits, so "A=b=c"
    // sets A to "b=c"; for a repeated name the last entry wins.
    if (eq == std::string::npos || eq == 0) continue;
    vars[e.substr(0, eq)] = e.substr(eq + 1);
  }
  c.env = platform::Environment::only(std::move(vars));
  // No PATH search: a bare name must not pick up whatever the folder holds.
  c.search_path = "";
  platform::RunOptions opts;
  opts.out.cap = max_output;
  opts.err.capture = false;
  opts.deadline = std::chrono::seconds(seconds) + std::chrono::milliseconds(500);
  opts.kind = "detector helper";
  auto r = platform::run(c, opts);
  if (!r.ok() || r->timed_out || r->out_truncated || !r->wait_error.empty()) return std::nullopt;
  return std::move(r->out);
}

}  // namespace term_meta
