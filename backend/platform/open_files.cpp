/*
 * Resolves the symbolic links that /proc keeps for a process: cwd for its working folder and one
 * link per descriptor under fd. open_files gathers the descriptors, sorts them and puts the
 * working folder in front, while process_cwd reads that single link. Both take the proc root as a
 * parameter, so they can run on another folder tree of the same shape.
 */
#include "platform/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace platform {
namespace {

bool read_link(const std::string& link, std::string& out) {
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  // A result that fills the buffer may have been cut short, so it counts as a failure rather than
  // as a wrong path.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  out.assign(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

fw::Result<std::string> process_cwd(uint32_t pid, const std::filesystem::path& proc_root) {
  std::string link = (proc_root / std::to_string(pid) / "cwd").string();
  std::string target;
  if (!read_link(link, target)) return fw::err("cannot read the working folder of process " + std::to_string(pid) + ": " + std::strerror(errno));
  return target;
}

fw::Result<std::vector<OpenFile>> open_files(uint32_t pid, const std::filesystem::path& proc_root) {
  std::filesystem::path base = proc_root / std::to_string(pid);
  std::string fd_dir = (base / "fd").string();
  DIR* dir = opendir(fd_dir.c_str());
  if (!dir) return fw::err("cannot list open files of process " + std::to_string(pid) + ": " + std::strerror(errno));
  std::vector<std::pair<unsigned, std::string>> fds;
  std::string target;
  while (dirent* e = readdir(dir)) {
    unsigned n = 0;
    const char* end = e->d_name + std::strlen(e->d_name);
    auto [p, ec] = std::from_chars(e->d_name, end, n);
    // Drops "." and "..", which aren't numbers.
    if (ec != std::errc() || p != end) continue;
    // A descriptor closed between listing and reading is simply not open.
    if (!read_link(fd_dir + "/" + e->d_name, target)) continue;
    // Targets such as "pipe:[123]" or "socket:[123]" don't start with a slash.
    if (target.empty() || target[0] != '/') continue;
    fds.emplace_back(n, target);
  }
  closedir(dir);
  // readdir gives no order. Sorting by number puts 9 before 10, which sorting the names as text
  // would not.
  std::sort(fds.begin(), fds.end());
  std::vector<OpenFile> out;
  out.reserve(fds.size() + 1);
  // An unreadable working folder only drops its entry; the descriptors are still returned.
  if (read_link((base / "cwd").string(), target)) out.push_back({"cwd", target});
  for (auto& [n, path] : fds) out.push_back({std::to_string(n), std::move(path)});
  return out;
}

}  // namespace platform
