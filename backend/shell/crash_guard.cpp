#include "shell/crash_guard.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "framework/log.h"
#include "remote/sanitize.h"

namespace crash_guard {

std::string thread_label(const fw::PanicInfo& info) {
  if (info.thread_name) return *info.thread_name;
  return info.on_main_thread ? "main" : "이름 없음";
}

std::string message_text(const fw::PanicInfo& info) {
  std::string raw = info.message.value_or("");
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  bool blank = std::find_if(raw.begin(), raw.end(), not_space) == raw.end();
  if (blank) return "(메시지 없음)";
  std::string s = phone_push::sanitize(raw, 300);
  return s.empty() ? "(내용 가림)" : s;
}

void install_panic_hook() {
  auto previous = std::make_shared<fw::PanicHook>(fw::take_panic_hook());
  fw::set_panic_hook([previous](const fw::PanicInfo& info) {
    // Nothing is computed while no logger is installed.
    if (zlog::any_enabled()) {
      std::string where = fmt::format("{}:{}:{}", info.file, info.line, info.column);
      zlog::error(kTarget, "panic thread={} at {}: {}", thread_label(info), where, message_text(info));
    }
    if (*previous) (*previous)(info);
  });
  fw::install_terminate_handler();
}

bool is_app_daemon_command(std::string_view cmd) {
  while (!cmd.empty() && std::isspace(static_cast<unsigned char>(cmd.back()))) cmd.remove_suffix(1);
  static constexpr std::string_view suffix = "/korvane-daemon";
  if (cmd.size() < suffix.size() || cmd.substr(cmd.size() - suffix.size()) != suffix) return false;
  // The install folder of the Linux package stands where the macOS bundle's
  // Contents folder would be.
  return cmd.find(".app/Contents/") != std::string_view::npos ||
         cmd.find("/lib/zeb-korvane/") != std::string_view::npos ||
         cmd.find("/com.zeb-works.korvane/hot/") != std::string_view::npos;
}

}  // namespace crash_guard
