// The background daemon's one-shot modes: the daemon executable runs once
// with a mode name and its arguments, prints progress and finally one JSON
// line, and that JSON value is handed back unchanged.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace inventory {

inline constexpr const char* kNoJson = "daemon produced no parseable JSON output";

// The last non-blank line of `output` that is one complete JSON value, each
// line parsed alone (a value spread over several lines is not seen).
fw::Result<fw::Json> last_json_line(std::string_view output);

struct OneShot {
  std::filesystem::path exe;
  std::vector<std::string> args;
  std::string path_env;  // the PATH the daemon runs with
  // A daemon that hangs is stopped (its whole process group) after this.
  std::chrono::milliseconds deadline{60'000};
};

fw::Result<fw::Json> run_daemon_json(const OneShot& shot);

}  // namespace inventory
