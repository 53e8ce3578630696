/*
 * Builds one row per process by joining three sources under an open /proc folder: the owner of the
 * process's folder, its stat line and its cmdline. The uptime is read once before the ids are
 * listed, and each age is worked out against that single value. A process whose files vanish or do
 * not parse is passed over, so a process ending midway costs only its own row.
 */
#include "platform/proc_rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "framework/text.h"
#include "platform/proc_table.h"

namespace platform {
namespace {

// Takes decimal digits only and leaves `out` untouched on failure. Twenty digits is the length of
// the largest 64-bit value, 18446744073709551615. One more than that wraps to 0, and 0 / 10 no
// longer gives back the 1844674407370955161 held in `v`, which is how overflow shows.
bool parse_u64(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    if (next / 10 != v) return false;
    v = next;
  }
  out = v;
  return true;
}

// The command line as a process list prints it: arguments joined by one
// space; a process without arguments (a kernel thread, a zombie) by its name
// in brackets.
std::string command_of(const std::string& cmdline, const std::string& comm) {
  // Trailing NULs go first so that the terminator does not turn into a space: "ls\0-l\0" becomes
  // "ls -l".
  std::string joined = cmdline;
  while (!joined.empty() && joined.back() == '\0') joined.pop_back();
  for (char& c : joined)
    if (c == '\0') c = ' ';
  if (joined.empty()) return "[" + text::lossy_utf8(comm) + "]";
  while (!joined.empty() && (joined.back() == ' ' || joined.back() == '\t')) joined.pop_back();
  return text::lossy_utf8(joined);
}

}  // namespace

fw::Result<StatFields> parse_stat_fields(std::string_view stat) {
  // The name may hold parentheses itself, so it runs from the first "(" to the last ")": "7 (a) b)
  // S 1" gives "a) b".
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return fw::err("incomplete process stat");
  StatFields f;
  f.comm = std::string(stat.substr(open + 1, close - open - 1));
  // After the name: state, ppid, pgrp, … starttime is the 20th field from
  // the state on, rss the 22nd.
  std::string_view rest = stat.substr(close + 1);
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (fields.size() < 22) {
    while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '\n')) ++pos;
    if (pos >= rest.size()) break;
    size_t end = rest.find_first_of(" \n", pos);
    if (end == std::string_view::npos) end = rest.size();
    fields.push_back(rest.substr(pos, end - pos));
    pos = end;
  }
  if (fields.size() < 22) return fw::err("incomplete process stat");
  // Index 0 is the state letter, so the 20th and 22nd fields sit at 19 and 21.
  if (!text::parse_u32(fields[1], f.ppid) || !text::parse_u32(fields[2], f.pgid) ||
      !parse_u64(fields[19], f.start_ticks) || !parse_u64(fields[21], f.rss_pages))
    return fw::err("invalid process stat");
  return f;
}

fw::Result<std::vector<ProcessRow>> read_process_rows(const std::filesystem::path& proc_root) {
  int root = open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return fw::err("process query unavailable");
  std::string text;
  if (!read_proc_file(root, "uptime", text)) {
    close(root);
    return fw::err("process query unavailable");
  }
  const double uptime = std::strtod(text.c_str(), nullptr);
  auto ids = list_process_ids(root);
  if (!ids) {
    close(root);
    return ids.failure();
  }
  const long ticks = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  const uint64_t page_kib = sysconf(_SC_PAGESIZE) > 0 ? static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024 : 4;
  std::vector<ProcessRow> rows;
  rows.reserve(ids->size());
  std::string stat, cmdline;
  for (uint32_t pid : *ids) {
    const std::string id = std::to_string(pid);
    struct stat st {};
    if (fstatat(root, id.c_str(), &st, 0) != 0) continue;
    if (!read_proc_file(root, id + "/stat", stat)) continue;
    auto f = parse_stat_fields(stat);
    if (!f) continue;
    if (!read_proc_file(root, id + "/cmdline", cmdline)) continue;
    ProcessRow r;
    r.pid = pid;
    r.ppid = f->ppid;
    r.pgid = f->pgid;
    r.uid = st.st_uid;
    r.rss_kib = f->rss_pages * page_kib;
    const double started = static_cast<double>(f->start_ticks) / static_cast<double>(ticks);
    // With 100 ticks a second, a start at tick 12345 is 123.45 s after boot; at an uptime of 200 s
    // the age is 76. A process started after the uptime was read would give a negative difference,
    // so it gets 0 before the unsigned conversion.
    r.age_secs = uptime > started ? static_cast<uint64_t>(std::floor(uptime - started)) : 0;
    r.command = command_of(cmdline, f->comm);
    rows.push_back(std::move(r));
  }
  close(root);
  return rows;
}

}  // namespace platform
