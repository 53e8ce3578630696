#include "terminal/daemon_oneshot.h"

#include <fmt/format.h>

#include "platform/process.h"
#include "framework/text.h"

namespace inventory {
namespace {

constexpr size_t kOutputCap = 32u << 20;

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

fw::Result<fw::Json> last_json_line(std::string_view output) {
  std::string decoded = text::lossy_utf8(output);
  std::string_view rest(decoded);
  while (!rest.empty()) {
    // The last line: after the last line feed before the end (a trailing
    // line feed ends the line before it).
    std::string_view body = rest.ends_with('\n') ? rest.substr(0, rest.size() - 1) : rest;
    auto nl = body.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? body : body.substr(nl + 1);
    rest = nl == std::string_view::npos ? std::string_view() : body.substr(0, nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty()) continue;
    fw::Json v = fw::Json::parse(line.begin(), line.end(), nullptr, false);
    if (!v.is_discarded()) return v;
  }
  return fw::err(kNoJson);
}

fw::Result<fw::Json> run_daemon_json(const OneShot& shot) {
  platform::Command cmd;
  cmd.program = shot.exe.native();
  cmd.args = shot.args;
  cmd.env = platform::Environment::inherited({{"PATH", shot.path_env}});
  // The daemon reads and writes the person's conversations, Korean included.
  cmd.env.utf8_locale = true;
  platform::RunOptions opts;
  opts.out.cap = kOutputCap;
  // The answer is the last line: keep the end when a chatty daemon overflows.
  opts.out.keep_tail = true;
  opts.err.capture = false;
  opts.deadline = shot.deadline;
  opts.kind = "korvane-daemon " + (shot.args.empty() ? std::string() : shot.args.front());
  auto r = platform::run(cmd, opts);
  if (!r) return fw::err(fmt::format("daemon invocation failed: {}", r.error()));
  if (r->timed_out) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(shot.deadline).count();
    return fw::err(fmt::format("daemon timed out: no answer from '{}' within {} s, stopped", opts.kind, secs));
  }
  return last_json_line(r->out);
}

}  // namespace inventory
