#include "shell/crash_guard.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "framework/log.h"
#include "platform/app_daemon.h"
#include "remote/sanitize.h"

namespace crash_guard {

std::string thread_label(const fw::PanicInfo& info) {
  if (info.thread_name) return *info.thread_name;
  return info.on_main_thread ? "main" : "이름 없음";
}

namespace {

// True when the text holds nothing but white space, Unicode's included (a
// message of no-break or ideographic spaces says nothing either).
bool is_blank(std::string_view s) {
  static constexpr std::string_view wide_spaces[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  while (!s.empty()) {
    if (std::isspace(static_cast<unsigned char>(s.front())) && static_cast<unsigned char>(s.front()) < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    auto it = std::find_if(std::begin(wide_spaces), std::end(wide_spaces),
                           [&](std::string_view w) { return s.substr(0, w.size()) == w; });
    if (it == std::end(wide_spaces)) return false;
    s.remove_prefix(it->size());
  }
  return true;
}

}  // namespace

std::string message_text(const fw::PanicInfo& info) {
  std::string raw = info.message.value_or("");
  if (is_blank(raw)) return "(메시지 없음)";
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
    // The process may end right after this hook (terminate, abort): every
    // record written so far goes to the file now.
    zlog::flush();
  });
  fw::install_terminate_handler();
}

bool is_app_daemon_command(std::string_view cmd) { return platform::is_app_daemon_command(cmd); }

}  // namespace crash_guard
