#include "terminal/term_commands.h"

#include <fmt/format.h>

#include "framework/app.h"
#include "framework/log.h"
#include "framework/pool.h"
#include "framework/url.h"
#include "platform/process.h"
#include "shell/dispatch.h"
#include "shell/login_path.h"
#include "shell/origin_guard.h"
#include "terminal/session_base64.h"
#include "terminal/session_open.h"
#include "terminal/terminal_state.h"

namespace terminal {
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::terminal";
constexpr const char* kNoSuchTerminal = "no such terminal";
constexpr const char* kBlockedLinkText = "blocked: only http/https links open from the terminal";

uint16_t u16_arg(const run::Call& c, const char* key) { return static_cast<uint16_t>(c.u64(key)); }

fw::Result<fw::Json> term_open(run::Call& c) {
  ZK_TRY(assert_local(*c.webview));
  OpenRequest req;
  req.id = c.str("id");
  req.cwd = c.opt_str("cwd");
  req.cols = u16_arg(c, "cols");
  req.rows = u16_arg(c, "rows");
  req.restore = c.opt_bool("restore").value_or(true);
  req.claude_config_dir = c.opt_str("claudeConfigDir");
  fw::App* app = &c.app;
  auto info = open_tab(c.app.shared_state<TerminalState>(), req,
                       [app](const std::string& event, const fw::Json& payload) { app->emit(event, payload); });
  if (!info) return fw::err(info.error());
  return info->to_json();
}

fw::Result<fw::Json> term_write(run::Call& c) {
  ZK_TRY(assert_local(*c.webview));
  auto bytes = base64_decode(c.str("data"));
  if (!bytes) return fw::err("base64 오류: " + bytes.error());
  auto g = c.state<TerminalState>().sessions.lock();
  if (!g) return fw::err(g.error());
  auto it = (*g)->find(c.str("id"));
  if (it == (*g)->end()) return fw::err(kNoSuchTerminal);
  ZK_TRY(it->second->writer->push(std::move(*bytes)));
  return fw::Json(nullptr);
}

fw::Result<fw::Json> term_resize(run::Call& c) {
  ZK_TRY(assert_local(*c.webview));
  auto g = c.state<TerminalState>().sessions.lock();
  if (!g) return fw::err(g.error());
  auto it = (*g)->find(c.str("id"));
  if (it == (*g)->end()) return fw::err(kNoSuchTerminal);
  ZK_TRY(it->second->master.resize({u16_arg(c, "rows"), u16_arg(c, "cols")}));
  return fw::Json(nullptr);
}

fw::Result<fw::Json> term_snapshot(run::Call& c) {
  ZK_TRY(assert_local(*c.webview));
  auto g = c.state<TerminalState>().sessions.lock();
  if (!g) return fw::err(g.error());
  auto it = (*g)->find(c.str("id"));
  if (it == (*g)->end()) return fw::err(kNoSuchTerminal);
  ScrollbackCopy copy = copy_scrollback(*it->second->scrollback);
  auto size = it->second->master.size();
  if (!size) return fw::err(size.error());
  fw::Json j = fw::Json::object();
  j["snapshot"] = base64_encode(copy.buf);
  j["seq"] = copy.seq;
  j["cols"] = size->cols;
  j["rows"] = size->rows;
  return j;
}

fw::Result<fw::Json> term_close(run::Call& c) {
  ZK_TRY(assert_local(*c.webview));
  std::unique_ptr<Session> closed;
  {
    auto g = c.state<TerminalState>().sessions.lock();
    if (!g) return fw::err(g.error());
    auto it = (*g)->find(c.str("id"));
    if (it != (*g)->end()) {
      closed = std::move(it->second);
      (*g)->erase(it);
      (void)closed->killer.hangup();
    }
  }
  // Closing the master and stopping the writer happen outside the lock.
  closed.reset();
  return fw::Json(nullptr);
}

fw::Result<fw::Json> term_open_link(run::Call& c) {
  ZK_TRY(assert_local(*c.webview));
  auto u = url::parse(c.str("url"));
  if (!u || (u->scheme != "http" && u->scheme != "https")) return fw::err(kBlockedLinkText);
  auto opened = open_link_with_system(u->href());
  if (!opened) return fw::err("open failed: " + opened.error());
  return fw::Json(nullptr);
}

}  // namespace

fw::Status open_link_with_system(const std::string& href) {
  platform::Command cmd;
  cmd.program = "gio";
  cmd.args = {"open", href};
  platform::SpawnOptions opts;
  opts.in = opts.out = opts.err = platform::Stdio::Null;
  opts.kind = "link opener";
  auto child = platform::spawn(cmd, opts);
  if (!child) return fw::err(child.error());
  auto owned = std::make_shared<platform::Child>(std::move(*child));
  fw::spawn_blocking([owned] {
    auto st = owned->wait();
    if (!st) zlog::warn(kTarget, "link opener: {}", st.error());
    else if (!st->success()) zlog::warn(kTarget, "link opener ended with {}", st->describe());
  });
  return {};
}

void register_commands() {
  env_path::warm();
  run::register_body("term_open", term_open);
  run::register_body("term_write", term_write);
  run::register_body("term_resize", term_resize);
  run::register_body("term_snapshot", term_snapshot);
  run::register_body("term_close", term_close);
  run::register_body("term_open_link", term_open_link);
}

}  // namespace terminal
