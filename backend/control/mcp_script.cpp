#include "control/mcp_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/log.h"
#include "platform/hot_store.h"

namespace control {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::control";
}

std::optional<fs::path> mcp_script_path() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / ".zeb-korvane" / "mcp" / "zeb_korvane_mcp.py";
}

fw::Status write_mcp_script_content(std::string_view bytes) {
  auto path = mcp_script_path();
  if (!path) return fw::err("HOME 없음");
  ZK_TRY(hot_update::atomic_write(*path, bytes, true));
  // The link is made once; whatever the user put there is theirs.
  fs::path bin = fs::path(std::getenv("HOME")) / ".local" / "bin";
  std::error_code ec;
  fs::create_directories(bin, ec);
  fs::path link = bin / "da-vuruz";
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0 && errno == ENOENT) (void)::symlink(path->c_str(), link.c_str());
  return {};
}

void write_mcp_script(fw::App& app) {
  write_mcp_script_with(app.shared_state<hot_update::HotUpdateState>().get(),
                        hot_update::shell_version(app.context().config));
}

void write_mcp_script_with(hot_update::HotUpdateState* hot, const std::string& shell_version) {
  std::optional<fw::Mutex<int>::Guard> op;
  std::optional<fs::path> active;
  if (hot) {
    auto g = hot->lock_operation();
    if (!g) {
      zlog::warn(kTarget, "MCP script write skipped: {}", g.error());
      return;
    }
    op.emplace(std::move(*g));
    auto slot = hot->active->read();
    if (!slot) {
      zlog::warn(kTarget, "hot MCP unavailable; retaining current script: {}", slot.error());
      return;
    }
    active = *slot;
  }
  std::string script(embedded_mcp_script());
  if (active) {
    auto m = hot_update::read_manifest(*active, shell_version);
    if (!m) {
      zlog::warn(kTarget, "hot MCP unavailable; retaining current script: {}", m.error());
      return;
    }
    if (hot_update::has(m->components, "mcp")) {
      auto file = hot_update::contained_file(*active, hot_update::kMcpScript);
      if (!file) {
        zlog::warn(kTarget, "hot MCP unavailable; retaining current script: {}", file.error());
        return;
      }
      std::ifstream in(*file, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (!in.good() && !in.eof()) {
        zlog::warn(kTarget, "hot MCP unavailable; retaining current script: {}", std::strerror(errno));
        return;
      }
      script = text.str();
    }
  }
  if (auto s = write_mcp_script_content(script); !s) zlog::warn(kTarget, "MCP script write failed: {}", s.error());
}

}  // namespace control
