// One pass that brings the four agent CLIs up to date and reports, per tool,
// the version before and after and what happened.
#pragma once
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace cli_update {

// One result row; every member is always written (absent ones as null).
struct CliUpdate {
  std::string tool;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::string status;  // missing, current, updated, failed
  std::optional<std::string> detail;

  fw::Json to_json() const;
};

// True while a pass runs; set with an exchange so two calls cannot both start one.
extern std::atomic<bool> RUNNING;

struct RunOutput {
  bool success = false;
  std::string text;  // standard output then standard error, decoded leniently
};

// Runs the program with only HOME and the login PATH, standard input from the
// null device. Nothing when it cannot be started. A child still running at
// the deadline has its process group killed and counts as a failed run, so
// one hanging tool cannot hold the pass (and the flag) for ever.
std::optional<RunOutput> run(const std::string& program, const std::vector<std::string>& args);

std::optional<std::string> installed_version(const std::string& program);
// The first run of digits and dots with at least three non-empty parts.
std::optional<std::string> parse_version(std::string_view text);
// a strictly newer than b; false when a part of either is not a number.
bool is_newer(std::string_view a, std::string_view b);

CliUpdate update_native(const std::string& tool, const std::string& program);
CliUpdate update_npm(const std::string& tool, const std::string& program, const std::string& package);
// claude, codex, gemini, agy, one after another.
std::vector<CliUpdate> update_all();

// The command's work after the origin check: an empty array when a pass is
// already running, else the four rows; a panic of the pass is its failure.
// The flag falls back in every case.
fw::Result<fw::Json> run_pass();

void register_commands();

#ifdef ZK_TEST_BUILD
namespace testing {
// The PATH children get instead of the login PATH (nullopt: back to it).
void set_path(std::optional<std::string> path);
void set_deadline(std::chrono::milliseconds deadline);
}  // namespace testing
#endif

}  // namespace cli_update
