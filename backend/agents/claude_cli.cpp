/*
 * Runs the `claude` command with a deadline and reads its session listing as JSON rows.
 * list_sessions chains the steps: run_claude collects the output, a time-out is turned into an
 * error, and parse_sessions takes the rest. The functions that pick ids out of the rows assume
 * nothing about a row's shape: a row lacking a needed member, or holding it with another type, is
 * passed over.
 */
#include "agents/claude_cli.h"

#include <cstdlib>
#include <limits>

#include "framework/text.h"
#include "platform/login_path.h"
#include "platform/process.h"

namespace claude_cli {
namespace {

// Deeper nesting than any listing has; refusing it keeps a broken or
// hostile output from costing more than it should.
constexpr int kMaxDepth = 128;

// Thrown out of the parser callback in parse_sessions. It does not derive from std::exception, so
// it needs its own handler there.
struct TooDeep {};

}  // namespace

namespace {
std::chrono::seconds deadline_or(std::chrono::seconds nominal) {
#ifdef ZK_TEST_BUILD
  // Tests of a hanging CLI need not wait the full deadline.
  if (const char* v = std::getenv("ZK_TEST_CLAUDE_DEADLINE_S"); v && *v) return std::chrono::seconds(std::atoi(v));
#endif
  return nominal;
}
}  // namespace

std::chrono::seconds quick_deadline() { return deadline_or(std::chrono::seconds(30)); }
std::chrono::seconds slow_deadline() { return deadline_or(std::chrono::seconds(120)); }

std::string timeout_text(std::chrono::seconds deadline) {
  return std::to_string(deadline.count()) + "초 안에 끝나지 않아 중단했다";
}

fw::Result<ClaudeOutput> run_claude(const std::vector<std::string>& args, const std::optional<std::filesystem::path>& cwd,
                                    std::chrono::seconds deadline) {
  std::string path = env_path::user_path();
  platform::Command cmd;
  cmd.program = "claude";
  cmd.args = args;
  cmd.env = platform::Environment::inherited({{"PATH", path}});
  // Prompts and answers carry the person's Korean text.
  cmd.env.utf8_locale = true;
  cmd.search_path = path;
  if (cwd) cmd.cwd = *cwd;
  platform::RunOptions opts;
  // 16 MiB for standard output, and 1 MiB for standard error below.
  opts.out.cap = 16u << 20;
  opts.err.cap = 1u << 20;
  opts.deadline = deadline;
  opts.kind = "claude";
  auto r = platform::run(cmd, opts);
  // Only a run that gave no result is an error here. A non-zero exit or a time-out comes back
  // inside ClaudeOutput, and the caller has to check for it.
  if (!r) return fw::err("claude 실행 실패: " + r.error());
  ClaudeOutput out;
  out.stdout_text = text::lossy_utf8(r->out);
  out.stderr_text = text::lossy_utf8(r->err);
  out.timed_out = r->timed_out;
  out.success = r->success();
  return out;
}

fw::Result<std::vector<fw::Json>> parse_sessions(std::string_view text) {
  // Skips whatever is printed before the array: "note [{}]" is parsed from "[{}]". Text after the
  // array is not skipped and makes the parse fail.
  size_t open = text.find('[');
  if (open == std::string_view::npos) return fw::err("claude agents --json produced no JSON array");
  fw::Json parsed;
  try {
    parsed = fw::Json::parse(text.substr(open), [](int depth, fw::Json::parse_event_t ev, fw::Json&) {
      // The outermost array starts at depth 0, so 128 nested levels pass and the 129th throws.
      // Returning false instead would only drop that value and let the parser read on.
      if ((ev == fw::Json::parse_event_t::array_start || ev == fw::Json::parse_event_t::object_start) && depth >= kMaxDepth)
        throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    return fw::err("claude agents --json unparseable: recursion limit exceeded");
  } catch (const std::exception& e) {
    return fw::err(std::string("claude agents --json unparseable: ") + e.what());
  }
  if (!parsed.is_array()) return fw::err("claude agents --json unparseable: not an array");
  return std::vector<fw::Json>(parsed.begin(), parsed.end());
}

// The comparison is exact, so "Stop" or "rm " gives nothing. The id stays one argument of its own,
// whatever spaces it holds.
std::optional<std::vector<std::string>> action_argv(std::string_view action, const std::string& id) {
  if (action != "stop" && action != "respawn" && action != "rm") return std::nullopt;
  return std::vector<std::string>{std::string(action), id};
}

namespace {
bool is_background(const fw::Json& row) {
  if (!row.is_object()) return false;
  auto k = row.find("kind");
  return k != row.end() && k->is_string() && k->get_ref<const std::string&>() == "background";
}
// The pointer refers into `row`, so it must not outlive the row or a change to it.
const std::string* string_member(const fw::Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}
std::optional<int64_t> started_at(const fw::Json& row) {
  auto it = row.find("startedAt");
  if (it == row.end()) return std::nullopt;
  // This test has to come first, because is_number_integer is also true for unsigned values; one
  // above the int64_t maximum would then be converted without the range check. Fractions count as
  // no time.
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}
}  // namespace

std::vector<std::string> background_ids(const std::vector<fw::Json>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows)
    if (is_background(r))
      if (const std::string* id = string_member(r, "id")) ids.push_back(*id);
  return ids;
}

// One pass that keeps the best row so far. With the times none, 5, 5, 3, none in one folder, the
// first row is taken for want of another, the second beats it by having a time, the third wins the
// tie, and the last two change nothing.
std::optional<std::string> newest_background_at(const std::vector<fw::Json>& rows, std::string_view folder) {
  std::optional<std::string> best;
  std::optional<int64_t> best_at;
  for (const auto& r : rows) {
    if (!is_background(r)) continue;
    const std::string* id = string_member(r, "id");
    const std::string* cwd = string_member(r, "cwd");
    if (!id || !cwd || *cwd != folder) continue;
    auto at = started_at(r);
    // Later rows win ties; a row without a time never beats one with a time.
    if (!best || (at && (!best_at || *at >= *best_at)) || (!at && !best_at)) {
      best = *id;
      best_at = at;
    }
  }
  return best;
}

fw::Result<std::vector<fw::Json>> list_sessions() {
  auto out = run_claude({"agents", "--json", "--all"}, std::nullopt, quick_deadline());
  if (!out) return out.failure();
  // Checked before parsing, since output cut off at the deadline would otherwise be reported as
  // broken JSON.
  if (out->timed_out) return fw::err("claude agents 실패: " + timeout_text(quick_deadline()));
  return parse_sessions(out->stdout_text);
}

}  // namespace claude_cli
