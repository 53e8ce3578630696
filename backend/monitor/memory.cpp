#include "monitor/memory.h"

#include <charconv>

#include "framework/text.h"
#include "platform/process.h"

namespace monitor::memory {
namespace {

constexpr const char* kPs = "/bin/ps";

// Takes the next blank-separated field off the front of `s`.
std::string_view next_field(std::string_view& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) {
    s = {};
    return {};
  }
  s.remove_prefix(b);
  size_t e = s.find_first_of(" \t");
  std::string_view f = s.substr(0, e);
  s = e == std::string_view::npos ? std::string_view() : s.substr(e);
  return f;
}

template <class T>
std::optional<T> number(std::string_view s) {
  T v{};
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<uint64_t> parse_etime(std::string_view text) {
  uint64_t days = 0;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto d = number<uint64_t>(text.substr(0, dash));
    if (!d) return std::nullopt;
    days = *d;
    text.remove_prefix(dash + 1);
  }
  uint64_t parts[3] = {0, 0, 0};
  int n = 0;
  while (true) {
    auto colon = text.find(':');
    auto v = number<uint64_t>(text.substr(0, colon));
    if (!v || n == 3) return std::nullopt;
    parts[n++] = *v;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  // MM:SS or HH:MM:SS; a day count needs the hours.
  if (n < 2 || (days && n != 3)) return std::nullopt;
  uint64_t h = n == 3 ? parts[0] : 0, m = parts[n - 2], s = parts[n - 1];
  if (m > 59 || s > 59) return std::nullopt;
  return ((days * 24 + h) * 60 + m) * 60 + s;
}

std::vector<ProcRow> parse_ps_output(std::string_view text) {
  std::vector<ProcRow> rows;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto pid = number<uint32_t>(next_field(line));
    auto ppid = number<uint32_t>(next_field(line));
    auto pgid = number<uint32_t>(next_field(line));
    auto uid = number<uint32_t>(next_field(line));
    auto rss = number<uint64_t>(next_field(line));
    auto age = parse_etime(next_field(line));
    size_t b = line.find_first_not_of(" \t");
    if (!pid || !ppid || !pgid || !uid || !rss || !age || b == std::string_view::npos) continue;
    std::string_view cmd = line.substr(b);
    while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\t')) cmd.remove_suffix(1);
    rows.push_back({*pid, *ppid, *pgid, *uid, *rss, *age, text::lossy_utf8(cmd)});
  }
  return rows;
}

fw::Result<std::vector<ProcRow>> read_processes() {
  platform::Command cmd;
  cmd.program = kPs;
  cmd.args = {"-axww", "-o", "pid=,ppid=,pgid=,uid=,rss=,etime=,command="};
  cmd.env = platform::Environment::only({{"LC_ALL", "C"}});
  platform::RunOptions opts;
  opts.out.cap = 64u << 20;
  opts.err.cap = 4096;
  opts.deadline = std::chrono::seconds(10);
  opts.kind = "ps";
  auto r = platform::run(cmd, opts);
  if (!r) return fw::err("ps failed to start: " + r.error());
  if (r->timed_out) return fw::err("ps timed out");
  if (!r->status.success()) return fw::err("ps failed: " + r->status.describe());
  return parse_ps_output(r->out);
}

}  // namespace monitor::memory
