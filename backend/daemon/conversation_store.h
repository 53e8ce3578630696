// The shared conversation store behind the daemon's "conversation" mode: one
// request in, one JSON value out. The conversation a router tab carries across
// agent kinds lives here: its active agent kind and native sessions, a switch
// prepared and committed in two steps, the person's inputs with their
// delivery, delegations, and the segments of transcript served in pages.
#pragma once
#include <chrono>
#include <filesystem>
#include <iosfwd>

#include "framework/json.h"
#include "framework/result.h"

namespace daemon_conv {

// Reads one request {action, id, payload} from `in`, writes one JSON value to
// `out` (an object with a string `error` is a refusal) and answers the exit
// code.
int run(std::istream& in, std::ostream& out);

struct RunOptions {
  std::filesystem::path home;                        // whose ~/.zeb-korvane holds the store
  std::chrono::milliseconds lock_wait{20'000};       // for another run to let go of the store
  int64_t now_ms = 0;                                // 0: the clock
};

// The same with explicit options (tests shorten the wait).
int run_with(std::istream& in, std::ostream& out, const RunOptions& options);

// One request against the store; the answer or the refusal's text.
fw::Result<fw::Json> perform(const std::string& id, const std::string& action, const fw::Json& payload,
                             const RunOptions& options);

}  // namespace daemon_conv
