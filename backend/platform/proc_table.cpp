/*
 * Turns /proc into a map of parents and a map of names. The folder is opened once, its numeric
 * entries are listed, and each process is then read relative to that descriptor. An ended process
 * is skipped, but a stat line that cannot be parsed fails the whole table. The lower steps take
 * the open descriptor and leave it open, so closing it stays with the caller.
 */
#include "platform/proc_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "framework/fs.h"
#include "framework/text.h"

namespace platform {
bool read_proc_file(int dirfd, const std::string& rel, std::string& out) {
  int fd = openat(dirfd, rel.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Callers may reuse one buffer for many files, so the previous text is dropped here. When the
  // open fails the old text stays in `out`, and only the return value tells.
  out.clear();
  const int err = fw::read_to_end(fd, out);
  close(fd);
  return err == 0;
}

fw::Result<std::pair<uint32_t, std::string>> parse_proc_stat(std::string_view stat) {
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return fw::err("incomplete process query");
  std::string comm(stat.substr(open + 1, close - open - 1));
  // After ") " come the state letter and the parent pid.
  std::string_view rest = stat.substr(close + 1);
  size_t pos = 0;
  std::string_view fields[2];
  for (int k = 0; k < 2; ++k) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    size_t end = rest.find(' ', pos);
    if (end == std::string_view::npos) end = rest.size();
    // Reached with nothing left when the line ends before both fields were found, as in "5 (sh)
    // S".
    if (pos >= end) return fw::err("incomplete process query");
    fields[k] = rest.substr(pos, end - pos);
    pos = end;
  }
  uint32_t ppid = 0;
  if (!text::parse_u32(fields[1], ppid)) return fw::err("invalid process query");
  return std::pair<uint32_t, std::string>(ppid, std::move(comm));
}

fw::Result<std::vector<uint32_t>> list_process_ids(int proc_fd) {
  // closedir also closes the descriptor the stream was built on, so the stream gets a duplicate
  // and `proc_fd` stays usable for the reads that follow.
  DIR* dir = fdopendir(dup(proc_fd));
  if (!dir) return fw::err("process query unavailable");
  // A duplicate shares its read position with the original, so without this a second listing
  // through the same `proc_fd` would start where the first one stopped.
  rewinddir(dir);
  std::vector<uint32_t> ids;
  while (dirent* e = readdir(dir)) {
    uint32_t pid = 0;
    if (e->d_name[0] != '+' && text::parse_u32(e->d_name, pid)) ids.push_back(pid);
  }
  closedir(dir);
  return ids;
}

fw::Result<std::optional<std::pair<uint32_t, std::string>>> read_process(int proc_fd, uint32_t pid) {
  using Out = std::optional<std::pair<uint32_t, std::string>>;
  std::string id = std::to_string(pid), stat;
  if (!read_proc_file(proc_fd, id + "/stat", stat)) return Out();  // ended meanwhile
  auto parsed = parse_proc_stat(stat);
  if (!parsed.ok()) return fw::err(parsed.error());
  // Names can be set to any bytes (prctl): one odd name must not spoil the
  // table for every other process, so bad bytes are replaced, not refused.
  std::string name = text::lossy_utf8(parsed->second);
  char link[4096];
  ssize_t n = readlinkat(proc_fd, (id + "/exe").c_str(), link, sizeof link);
  // A link that fills the buffer may have been cut short, so it is not used and the bare name
  // stays, as it does when the link cannot be read.
  if (n > 0 && static_cast<size_t>(n) < sizeof link) {
    std::string_view exe(link, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    // The slash is put back by hand, so an executable "/init" has an empty folder and still gives
    // "/init".
    if (slash != std::string_view::npos) name = text::lossy_utf8(exe.substr(0, slash)) + "/" + name;
  }
  return Out(std::in_place, parsed->first, std::move(name));
}

fw::Result<ProcessTable> read_process_table(const std::filesystem::path& proc_root) {
  int root = open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return fw::err("process query unavailable");
  auto ids = list_process_ids(root);
  if (!ids.ok()) {
    close(root);
    return fw::err(ids.error());
  }
  ProcessTable table;
  for (uint32_t pid : *ids) {
    auto p = read_process(root, pid);
    if (!p.ok()) {
      close(root);
      return fw::err(p.error());
    }
    if (!*p) continue;
    table.parent[pid] = (*p)->first;
    table.name[pid] = std::move((*p)->second);
  }
  close(root);
  if (table.parent.empty()) return fw::err("empty process query");
  return table;
}

}  // namespace platform
