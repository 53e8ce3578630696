/*
 * Splits the NUL-separated files that /proc keeps for each process. Both public readers build the
 * path from the pid and hand it to one shared splitter, which loads the whole file before cutting
 * it. An unreadable file gives nothing, while an empty one gives an empty list.
 */
#include "platform/proc_cmdline.h"

#include "framework/fd.h"
#include "framework/fs.h"

namespace platform {

namespace {

// A /proc file of NUL-separated strings, split; nothing when unreadable.
std::optional<std::vector<std::string>> read_nul_list(const std::filesystem::path& file_path) {
  fw::Fd fd = fw::Fd::open_read(file_path);
  if (!fd) return std::nullopt;
  std::string raw;
  if (fw::read_to_end(fd.get(), raw) != 0) return std::nullopt;
  std::vector<std::string> items;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    // A process that rewrote its title may leave no final NUL.
    if (end == std::string::npos) end = raw.size();
    // Empty strings between two NULs are kept: "a\0\0b\0" gives "a", "" and "b", and the final NUL
    // adds no item.
    items.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  return items;
}

}  // namespace

std::optional<std::vector<std::string>> read_cmdline(uint32_t pid, const std::filesystem::path& proc_root) {
  return read_nul_list(proc_root / std::to_string(pid) / "cmdline");
}

std::optional<std::string> read_environ_var(uint32_t pid, std::string_view name,
                                            const std::filesystem::path& proc_root) {
  auto vars = read_nul_list(proc_root / std::to_string(pid) / "environ");
  if (!vars) return std::nullopt;
  // The '=' must follow the name directly, so PATH does not match "PATHEXT=x"; a variable set to
  // nothing yields an empty string.
  for (const auto& v : *vars)
    if (v.size() > name.size() && v[name.size()] == '=' && v.compare(0, name.size(), name) == 0)
      return v.substr(name.size() + 1);
  return std::nullopt;
}

}  // namespace platform
