/*
 * Carries out the page's terminal commands against the open tabs. Most handlers check the tab id,
 * lock the session map, look the tab up and act on it while the lock is held, which keeps the
 * session from being closed under them. Opening is left to open_tab, which gets callbacks for
 * sending output to the page. Closing takes the session out of the map under the lock and destroys
 * it afterwards. Links go to a separate opener process, watched briefly and then left to a
 * background task.
 */
#include "terminal/term_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <fmt/format.h>

#include "framework/app.h"
#include "framework/log.h"
#include "framework/pool.h"
#include "framework/url.h"
#include "platform/process.h"
#include "framework/command.h"
#include "framework/delivery.h"
#include "platform/login_path.h"
#include "terminal/session_base64.h"
#include "terminal/session_open.h"
#include "terminal/terminal_state.h"

namespace terminal {
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::terminal";
constexpr const char* kNoSuchTerminal = "no such terminal";
constexpr const char* kBlockedLinkText = "blocked: only http/https links open from the terminal";

// How long a link command may hold up its caller before the opener counts as started.
constexpr std::chrono::seconds kOpenerVerdict{5};

// What a finished child left in a pipe, without waiting for more (a process
// it started may hold the pipe open).
std::string read_available(fw::Fd& fd) {
  std::string out;
  if (!fd) return out;
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  char buf[4096];
  // The size is tested before each read, so the result can pass 64 KiB by just under one buffer.
  while (out.size() < 64 * 1024) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the pipe. A negative result here includes EAGAIN, meaning the pipe is
    // empty though some process still holds it open; either way, what has been gathered is the
    // answer.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Trailing white space goes first, or a closing newline would leave an empty last line:
// "warning\nno handler\n" gives "no handler". Text of white space alone gives an empty string.
std::string last_line(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  size_t nl = text.rfind('\n');
  if (nl != std::string_view::npos) text.remove_prefix(nl + 1);
  return std::string(text);
}

fw::Status check_tab_id(const run::Call& c) {
  if (c.str("id").size() > kMaxTabId) return fw::err(kTabIdTooLong);
  return {};
}

// The cast keeps only the low 16 bits (70000 would become 4464), so the keys read through it are
// declared T::U16 in register_commands.
uint16_t u16_arg(const run::Call& c, const char* key) { return static_cast<uint16_t>(c.u64(key)); }

fw::Result<fw::Json> term_open(run::Call& c) {
  OpenRequest req;
  req.id = c.str("id");
  req.cwd = c.opt_str("cwd");
  req.cols = u16_arg(c, "cols");
  req.rows = u16_arg(c, "rows");
  req.restore = c.opt_bool("restore").value_or(true);
  req.claude_config_dir = c.opt_str("claudeConfigDir");
  req.saved_folder = saved_dir(c.app);
  // The callbacks capture the app and not the call, so they do not depend on the call object once
  // this handler has returned.
  fw::App* app = &c.app;
  auto info = open_tab(c.app.shared_state<TerminalState>(), req,
                       [app](const std::string& event, const fw::Json& payload) { app->emit(event, payload); },
                       [] { fw::delivery::await_room(); },
                       [app](const std::string& event, const fw::Json& payload, const std::string& field,
                             std::string_view bytes, const std::function<fw::Json()>& as_text) {
                         app->emit_bytes(event, payload, field, bytes, as_text);
                       });
  if (!info) return fw::err(info.error());
  return info->to_json();
}

fw::Result<fw::Json> term_write(run::Call& c) {
  ZK_TRY(check_tab_id(c));
  // Decoded before the lock is taken, so bad input fails without touching the map and other tabs
  // do not wait for the decoding.
  auto bytes = base64_decode(c.str("data"));
  if (!bytes) return fw::err("base64 오류: " + bytes.error());
  auto g = c.state<TerminalState>().sessions.lock();
  if (!g) return fw::err(g.error());
  auto it = (*g)->find(c.str("id"));
  if (it == (*g)->end()) return fw::err(kNoSuchTerminal);
  // Input is handed to the session's writer. The lock is still held here because term_close could
  // otherwise remove the session between the lookup and the push.
  ZK_TRY(it->second->writer->push(std::move(*bytes)));
  return fw::Json(nullptr);
}

fw::Result<fw::Json> term_resize(run::Call& c) {
  ZK_TRY(check_tab_id(c));
  auto g = c.state<TerminalState>().sessions.lock();
  if (!g) return fw::err(g.error());
  auto it = (*g)->find(c.str("id"));
  if (it == (*g)->end()) return fw::err(kNoSuchTerminal);
  // The size takes rows first, then columns.
  ZK_TRY(it->second->master.resize({u16_arg(c, "rows"), u16_arg(c, "cols")}));
  return fw::Json(nullptr);
}

fw::Result<fw::Json> term_snapshot(run::Call& c) {
  ZK_TRY(check_tab_id(c));
  auto g = c.state<TerminalState>().sessions.lock();
  if (!g) return fw::err(g.error());
  auto it = (*g)->find(c.str("id"));
  if (it == (*g)->end()) return fw::err(kNoSuchTerminal);
  // The text and its sequence number come from one copy and so belong together; reading them
  // separately could pair a number with output it does not cover.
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

// The page's terminal view has parsed the tab's output up to batch "seq".
fw::Result<fw::Json> term_ack(run::Call& c) {
  ZK_TRY(check_tab_id(c));
  // The answer is null whether or not the tab still exists, so an acknowledgement arriving after a
  // close is no error here.
  c.state<TerminalState>().ack_output(c.str("id"), c.u64("seq"));
  return fw::Json(nullptr);
}

// Closing an id that is not in the map also succeeds, so a repeated close answers null like the
// first.
fw::Result<fw::Json> term_close(run::Call& c) {
  ZK_TRY(check_tab_id(c));
  std::unique_ptr<Session> closed;
  {
    auto g = c.state<TerminalState>().sessions.lock();
    if (!g) return fw::err(g.error());
    auto it = (*g)->find(c.str("id"));
    if (it != (*g)->end()) {
      // Moved out before the erase, which would otherwise destroy the session while the lock is
      // held and keep the other tabs' commands waiting.
      closed = std::move(it->second);
      (*g)->erase(it);
      (void)closed->killer.hangup();
    }
    c.state<TerminalState>().silence_output(c.str("id"));
  }
  // Closing the master and stopping the writer happen outside the lock.
  closed.reset();
  return fw::Json(nullptr);
}

fw::Result<fw::Json> term_open_link(run::Call& c) {
  auto u = url::parse(c.str("url"));
  if (!u || (u->scheme != "http" && u->scheme != "https")) return fw::err(kBlockedLinkText);
  // Passes on the parsed form and not the raw argument, so the address opened is the one whose
  // scheme was checked.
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
  // Only the error stream is kept, as the source of the message if the opener fails.
  opts.in = opts.out = platform::Stdio::Null;
  opts.err = platform::Stdio::Pipe;
  opts.kind = "link opener";
  auto child = platform::spawn(cmd, opts);
  if (!child) return fw::err(child.error());
  // The opener hands the link to the browser and ends; its verdict is the
  // answer. One that is still busy after a while counts as started and is
  // reaped in the background.
  auto ended = child->wait_for(kOpenerVerdict);
  // Three outcomes: the wait itself failed, the child ended within the time, or it is still
  // running and the inner value is empty.
  if (!ended) return fw::err(ended.error());
  if (*ended) {
    if ((*ended)->success()) return {};
    std::string said = last_line(read_available(child->err()));
    // Prefers the opener's own last line and falls back to its exit description when it printed
    // nothing.
    return fw::err(said.empty() ? "gio open " + (*ended)->describe() : said);
  }
  // Shared ownership keeps the child alive in the task after this function has returned. The
  // caller has its answer by then, so a later failure can only be logged.
  auto owned = std::make_shared<platform::Child>(std::move(*child));
  fw::spawn_blocking([owned] {
    auto st = owned->wait();
    if (!st) zlog::warn(kTarget, "link opener: {}", st.error());
    else if (!st->success()) zlog::warn(kTarget, "link opener ended with {}", st->describe());
  });
  return {};
}

void register_commands() {
  using namespace run::rows;
  env_path::warm();
  // The keys and types in these rows must match what the handlers read: a key marked opt is read
  // through an opt_ accessor, which copes with its absence.
  run::define({"term_open", Sync, {req("id", T::String), opt("cwd", T::String), req("cols", T::U16), req("rows", T::U16), opt("restore", T::Bool), opt("claudeConfigDir", T::String)}}, term_open);
  run::define({"term_write", Sync, {req("id", T::String), req("data", T::String)}}, term_write);
  run::define({"term_resize", Sync, {req("id", T::String), req("cols", T::U16), req("rows", T::U16)}}, term_resize);
  run::define({"term_snapshot", Sync, {req("id", T::String)}}, term_snapshot);
  run::define({"term_ack", Sync, {req("id", T::String), req("seq", T::U64)}}, term_ack);
  run::define({"term_close", Sync, {req("id", T::String)}}, term_close);
  run::define({"term_open_link", Sync, {req("url", T::String)}}, term_open_link);
}

}  // namespace terminal
