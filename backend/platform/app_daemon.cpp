#include "platform/app_daemon.h"

#include <cctype>
#include <string>

namespace platform {
namespace {

constexpr std::string_view kProductExe = "zeb-korvane";

// The executable's file name; a replaced binary reads "<path> (deleted)".
std::string exe_name(const std::filesystem::path& link) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(link, ec);
  if (ec) return {};
  std::string name = target.filename().string();
  constexpr std::string_view deleted = " (deleted)";
  if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  return name;
}

}  // namespace

bool is_app_daemon_command(std::string_view cmd) {
  while (!cmd.empty() && std::isspace(static_cast<unsigned char>(cmd.back()))) cmd.remove_suffix(1);
  static constexpr std::string_view suffix = "/korvane-daemon";
  if (!cmd.ends_with(suffix)) return false;
  // The install folder of the Linux package stands where the macOS bundle's
  // Contents folder would be.
  return cmd.find(".app/Contents/") != std::string_view::npos ||
         cmd.find("/lib/zeb-korvane/") != std::string_view::npos ||
         cmd.find("/com.zeb-works.korvane/hot/") != std::string_view::npos;
}

bool is_app_instance(uint32_t pid, const std::filesystem::path& proc_root) {
  if (pid == 0) return false;
  std::string name = exe_name(proc_root / std::to_string(pid) / "exe");
  if (name.empty()) return false;
  static const std::string self = exe_name("/proc/self/exe");
  return name == kProductExe || (!self.empty() && name == self);
}

}  // namespace platform
