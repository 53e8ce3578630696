/*
 * Installs the hub's Python scripts, keeps the hub running as a job of the machine's service
 * manager, and asks it over loopback HTTP whether it is alive. ensure brings files, job definition
 * and running job into line; supervise calls it at start and then repeats health checks,
 * restarting the hub and announcing when it answers again. hub_status and hub_apply run the setup
 * script first and add the hub's state to its JSON answer. Work that changes scripts or the job is
 * serialized by g_hub_mu, while health checks run without that lock. Nothing is started until
 * servers.json exists.
 */
#include "control/mcp_hub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/loopback.h"
#include <fmt/format.h>

#include "framework/clock.h"
#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/log.h"
#include "framework/pool.h"
#include "framework/text.h"
#include "platform/login_path.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/strict_json.h"

namespace fs = std::filesystem;

namespace mcp_hub {
namespace {

using platform::connect_loopback;
using platform::send_all;


constexpr const char* kTarget = "mcp_hub";
constexpr size_t kMaxHealthReply = 262'144;
constexpr const char* kNoAnswer = "허브가 답하지 않습니다";

// The port and the waits are atomics because the supervisor thread reads them while the test hooks
// may set them. The waits are in milliseconds and are loaded again for each sleep.
std::atomic<int> g_port{kPort};
std::atomic<long long> g_check_interval_ms{60'000};
std::atomic<long long> g_health_step_ms{1'000};
std::atomic<long long> g_apply_step_ms{500};
std::atomic<long long> g_bootout_step_ms{250};

#ifdef ZK_TEST_BUILD
std::mutex g_health_script_mu;
std::function<std::optional<fw::Json>()> g_health_script;
#endif

// Orders setup-script runs, ensure and kickstart (ensure calls kickstart).
std::recursive_mutex g_hub_mu;

void sleep_ms(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}


std::string home_text(const std::string& home) { return text::lossy_utf8(home); }

// The service manager the hub is handed to, as people read its name: the
// one this machine really uses (a systemd user manager where one answers,
// else the keeper script of our own). `to` is the name with its particle,
// spaced as a Latin name is in Korean text.
struct ManagerName {
  const char* name;
  const char* to;
};
ManagerName manager_name() {
  switch (service_manager::form()) {
    case service_manager::Form::Launchd: return {"launchd", "launchd 에"};
    case service_manager::Form::Systemd: return {"systemd", "systemd 에"};
    case service_manager::Form::Keeper: break;
  }
  return {"자체 서비스 관리자", "자체 서비스 관리자에"};
}

// The job runs the installed copy of mcp_hub.py, so install_scripts has to succeed before the job
// is started; ensure keeps that order.
service_manager::Job job_for(const std::string& home) {
  return service_manager::Job{kLabel,
                              {"/usr/bin/env", "python3", text::lossy_utf8((scripts_dir(home) / "mcp_hub.py").string())},
                              home_text(home), env_path::launcher_free_path(),
                              text::lossy_utf8(log_path(home).string())};
}

fs::path definition(const std::string& home) {
  return service_manager::definition_path(service_manager::form(), home, kLabel);
}

}  // namespace

fs::path scripts_dir(const std::string& home) { return fw::dot_dir(home) / "mcp"; }

fs::path log_path(const std::string& home) {
#ifdef __APPLE__
  return fs::path(home) / "Library" / "Logs" / "zeb-mcp-hub.log";
#else
  return fs::path(home) / ".local" / "state" / "zeb-korvane" / "zeb-mcp-hub.log";
#endif
}

// True means the file was written, false that it already held these bytes. An unreadable or absent
// file counts as different. Callers use the result to decide whether the hub needs a restart.
fw::Result<bool> write_if_changed(const fs::path& path, std::string_view bytes, bool executable) {
  auto current = fw::read_file(path);
  if (current.ok() && current.value() == bytes) return false;
  if (auto st = fw::ensure_private_dir(path.parent_path()); !st.ok()) return fw::err(st.error());
  if (auto st = fw::atomic_write(path, bytes, executable ? 0700 : 0600); !st.ok()) return fw::err(st.error());
  return true;
}

fw::Result<bool> install_scripts(const std::string& home) {
  const std::pair<const char*, std::string_view> scripts[] = {
      {"mcp_hub.py", embedded_hub_script()},
      {"mcp_hub_headers.py", embedded_headers_script()},
      {"mcp_hub_setup.py", embedded_setup_script()},
  };
  bool changed = false;
  for (auto& [name, text] : scripts) {
    // Written before the flag is combined, so one changed script does not keep the later ones from
    // being installed. The first failure ends the loop, with the earlier scripts already in place.
    auto r = write_if_changed(scripts_dir(home) / name, text, true);
    if (!r.ok()) return fw::err(r.error());
    changed = changed || r.value();
  }
  return changed;
}

bool configured(const std::string& home) {
  struct stat st;
  // The mere presence of this regular file switches the hub on; its content is not read here.
  std::string marker = (fw::dot_dir(home) / "mcp-hub" / "servers.json").string();
  return ::stat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

fw::Result<std::string> render_job(const std::string& home) { return service_manager::render(service_manager::form(), job_for(home)); }

bool loaded(const std::string& home) { return service_manager::loaded(home, kLabel); }

bool kickstart(const std::string& home) {
  std::lock_guard lock(g_hub_mu);
  return service_manager::kickstart(home, kLabel);
}

std::string xml_escape(std::string_view text) { return service_manager::xml_escape(text); }

// True when the hub was started or restarted, false when it is not configured or was left running
// as it is. With `force` a loaded job is restarted even if no file changed, which hub_apply needs
// after the setup script has run.
fw::Result<bool> ensure(const std::string& home, bool force) {
  std::lock_guard lock(g_hub_mu);
  if (!configured(home)) return false;
  auto scripts = install_scripts(home);
  if (!scripts.ok()) return fw::err(scripts.error());
  auto rendered = render_job(home);
  if (!rendered.ok()) return fw::err(rendered.error());
  auto written = write_if_changed(definition(home), rendered.value(), false);
  if (!written.ok()) return fw::err(written.error());
  bool scripts_changed = scripts.value(), def_changed = written.value();
  // The hub's log names servers and callers: this user's alone, and so is
  // the file the service manager appends to.
  (void)fw::ensure_private_dir(log_path(home).parent_path());
  // Done before the job starts, so the service manager finds a file that already exists with
  // private permissions. The mode given to open counts only on creation, hence the fchmod for an
  // older file. O_NOFOLLOW refuses a symbolic link in the log's place.
  if (int fd = ::open(log_path(home).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  // A loaded job keeps the definition it was loaded with, so a changed one takes effect only after
  // unloading. Unloading may finish late: the loop polls up to 20 times, 250 ms apart, about 5 s
  // in all.
  if (def_changed && loaded(home)) {
    service_manager::bootout(home, kLabel);
    for (int sleeps = 0; sleeps < 20 && loaded(home); ++sleeps) sleep_ms(g_bootout_step_ms.load());
  }
  // Reached with the job still loaded either because its definition is unchanged or because the
  // unloading above did not finish in time; in the second case def_changed leads to the kickstart.
  if (loaded(home)) {
    if (!(force || scripts_changed || def_changed)) return false;
    kickstart(home);
    zlog::info(kTarget, "MCP 허브: 다시 시작(스크립트 갱신={}, 서비스 정의 갱신={})", scripts_changed, def_changed);
    return true;
  }
  if (service_manager::bootstrap(home, kLabel, definition(home))) {
    zlog::info(kTarget, "MCP 허브: {} 등록", manager_name().name);
    return true;
  }
  // bootstrap can fail because an entry of the same label is still there; restarting that entry
  // counts as success.
  if (loaded(home) && kickstart(home)) {
    zlog::warn(kTarget, "MCP 허브: bootstrap 실패 — 남아 있던 항목을 kickstart 로 다시 시작");
    return true;
  }
  return fw::err(fw::ErrorKind::Io, fmt::format("허브를 {} 올리지 못했습니다", manager_name().to));
}

fw::Result<fw::Json> check_health(const std::optional<std::string>& token) {
  const fw::Status silent = fw::err(fw::ErrorKind::Io, kNoAnswer);
#ifdef ZK_TEST_BUILD
  {
    // The script runs while this lock is held, so it must not call set_health_script itself.
    std::lock_guard lock(g_health_script_mu);
    if (g_health_script) {
      if (auto v = g_health_script()) return std::move(*v);
      return fw::err(fw::ErrorKind::Io, kNoAnswer);
    }
  }
#endif
  const int port = g_port.load();
  int fd = connect_loopback(port, 1000);
  if (fd < 0) return fw::err(fw::ErrorKind::Io, kNoAnswer);
  // Any local user may bind the fixed port before the hub does; whoever holds
  // it would be handed the token (and be believed). The connection is checked
  // to end at a socket of this user before a byte goes out.
  auto owner = platform::loopback_peer_uid(fd);
  if (!owner || *owner != ::geteuid()) {
    ::close(fd);
    return fw::err(fw::ErrorKind::Refused,
                   owner ? fmt::format("127.0.0.1:{} 을 다른 사용자(uid {})가 차지하고 있습니다 — 허브가 아니어서 토큰을 보내지 않았습니다",
                                       port, *owner)
                         : fmt::format("127.0.0.1:{} 에서 듣는 프로그램의 주인을 확인하지 못했습니다 — 토큰을 보내지 않았습니다", port));
  }
  std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (token) request += "Authorization: Bearer " + *token + "\r\n";
  // Asking the server to close lets the loop below take the end of the stream as the end of the
  // reply, without reading Content-Length.
  request += "Connection: close\r\n\r\n";
  std::string reply;
  if (send_all(fd, request)) {
    char buf[8192];
    while (reply.size() < kMaxHealthReply) {
      // The request size shrinks near the cap, so the reply never grows beyond kMaxHealthReply. A
      // reply cut there normally fails as JSON and counts as no answer.
      ssize_t n = ::recv(fd, buf, std::min(sizeof buf, kMaxHealthReply - reply.size()), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reply.clear();  // the receive time-out: no answer
        break;
      }
      if (n == 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  std::string textual = text::lossy_utf8(reply);
  // rfind with position 0 tests only the beginning of the text, so a 200 further down does not
  // count.
  if (textual.rfind("HTTP/1.1 200", 0) != 0) return fw::err(fw::ErrorKind::Io, kNoAnswer);
  size_t blank = textual.find("\r\n\r\n");
  if (blank == std::string::npos) return fw::err(fw::ErrorKind::Io, kNoAnswer);
  // The 4 skips the blank line's own "\r\n\r\n"; what follows is taken as the JSON body.
  auto parsed = strict_json::parse(trim_ascii(std::string_view(textual).substr(blank + 4)));
  if (!parsed.ok()) return fw::err(fw::ErrorKind::Io, kNoAnswer);
  return std::move(parsed.value());
}

std::optional<fw::Json> health(const std::optional<std::string>& token) {
  auto r = check_health(token);
  if (!r.ok()) return std::nullopt;
  return std::move(r.value());
}

bool wait_healthy() {
  // 31 checks with 30 pauses of 1 s between them: the first comes at once, and the waiting adds up
  // to 30 s plus the time of the checks themselves.
  for (int i = 0; i < 31; ++i) {
    if (i > 0) sleep_ms(g_health_step_ms.load());
    if (health()) return true;
  }
  return false;
}

void announce_ready(fw::App& app, const std::string& reason) {
  zlog::info(kTarget, "MCP 허브 준비됨({}) — 탭 재연결 요청", reason);
  // A failing emit is logged here, so it does not break off the supervisor's rounds.
  try {
    app.emit("mcp-hub-ready", fw::Json{{"at_ms", fw::unix_ms()}});
  } catch (const std::exception& e) {
    zlog::warn(kTarget, "mcp-hub-ready 알림 실패: {}", e.what());
  }
}

// `rounds` limits the periodic checks; without it the loop never ends. `announce` is called on
// this thread, and the next check waits until it returns.
void supervise(const std::function<void(const std::string&)>& announce, std::optional<int> rounds) {
  const char* h = std::getenv("HOME");
  if (!h) return;
  std::string home = h;
  auto restarted = ensure(home, false);
  if (!restarted.ok()) zlog::warn(kTarget, "MCP 허브 준비 실패: {}", restarted.error());
  bool did_restart = restarted.ok() && restarted.value();
  // When ensure restarted nothing and the hub already answers, nothing is announced. After a
  // restart the single check is skipped and wait_healthy does the asking.
  if (configured(home) && (did_restart || !health())) {
    if (wait_healthy())
      announce(did_restart ? "앱 시작·다시 시작" : "앱 시작 뒤 늦게");
    else
      zlog::warn(kTarget, "MCP 허브: 앱 시작 30초 안에 답 없음 — 1분 점검이 이어 본다");
  }
  bool last_ok = true, announce_pending = false;
  for (int round = 0; !rounds || round < *rounds; ++round) {
    sleep_ms(g_check_interval_ms.load());
    // Skips the round instead of leaving, so a hub configured later is picked up without
    // restarting the application.
    if (!configured(home)) continue;
    if (health()) {
      last_ok = true;
      if (announce_pending) {
        announce("응답 복구");
        announce_pending = false;
      }
      continue;
    }
    // One miss only marks the state; a restart takes two in a row. A miss in round 1 clears
    // last_ok, and a miss in round 2 passes this test and restarts the hub. An answer in round 2
    // announces the recovery instead.
    if (last_ok) {
      last_ok = false;
      announce_pending = true;
      continue;
    }
    zlog::warn(kTarget, "MCP 허브 응답 없음 — 다시 띄움");
    // A job that is still registered only needs a kickstart. ensure is for one the service manager
    // no longer holds, and it also renews files that differ.
    if (loaded(home)) {
      kickstart(home);
    } else if (auto r = ensure(home, false); !r.ok()) {
      zlog::warn(kTarget, "MCP 허브 재등록 실패: {}", r.error());
    }
    bool ok = wait_healthy();
    // Reset even if the wait failed, so the next restart again needs two misses. announce_pending
    // then carries the announcement over to the first check that is answered.
    last_ok = true;
    if (ok) {
      announce("다시 띄움");
      announce_pending = false;
    } else {
      announce_pending = true;
    }
  }
}

void spawn_loop(fw::App& app) {
  // The detached thread keeps this address, so the App must outlive it.
  fw::App* a = &app;
  fw::spawn_thread("mcp-hub", [a] { supervise([a](const std::string& reason) { announce_ready(*a, reason); }); })
      .detach();
}

fw::Result<fw::Json> run_setup(const std::string& home, const std::vector<std::string>& args) {
  // Held for the whole script run: an ensure or kickstart on another thread waits until the script
  // has ended.
  std::lock_guard lock(g_hub_mu);
  auto installed = install_scripts(home);
  if (!installed.ok()) return fw::err(installed.error());
  std::string path = env_path::user_path();
  // The child gets only these variables and the ones copied below; a name that is unset here stays
  // unset there.
  std::map<std::string, std::string> env{{"HOME", home}, {"PATH", path}, {"ZEB_LOGIN_PATH", path}};
  for (const char* name : {"USER", "LOGNAME", "TMPDIR", "LANG", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
    if (const char* v = std::getenv(name)) env[name] = v;
  platform::Command cmd;
  cmd.program = "/usr/bin/env";
  cmd.args = {"python3", (scripts_dir(home) / "mcp_hub_setup.py").string()};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = platform::Environment::only(std::move(env));
  // It runs the agent CLIs and reads transcripts in the person's language.
  cmd.env.utf8_locale = true;
  cmd.cwd = home;
  platform::RunOptions opts;
  // The script bounds its own slow steps (60 s per CLI call, 300 s for npm,
  // 600 s for the transcript scan); this only catches a script that hangs.
  opts.deadline = std::chrono::hours(2);
  opts.out.cap = 16 << 20;
  opts.kind = "mcp hub setup";
  auto r = platform::run(cmd, opts);
  if (!r.ok()) return fw::err(fw::ErrorKind::Io, "설정 스크립트 실행 실패: " + r.error());
  // The script's result is the JSON on its standard output; output that does not parse is reported
  // as a failure.
  auto parsed = strict_json::parse(trim_ascii(r.value().out));
  if (!parsed.ok()) return fw::err(fw::ErrorKind::Io, "설정 스크립트 결과를 읽지 못했습니다");
  return std::move(parsed.value());
}


fw::Result<fw::Json> hub_status(const std::string& home) {
  auto result = run_setup(home, {"status"});
  if (!result.ok()) return result;
  std::optional<fw::Json> answer;
  auto token = fw::read_file(fw::dot_dir(home) / "mcp-hub" / "token", 4096);
  if (token.ok() && text::is_utf8(token.value())) {
    std::string t(trim_ascii(token.value()));
    // A token under 32 bytes after trimming is not sent, and "running" is then reported as false
    // because no check is made.
    if (t.size() >= 32) answer = health(t);
  }
  // Stays null when there was no answer or it has no "servers" member, so the key is present
  // either way.
  fw::Json servers = nullptr;
  if (answer && answer->is_object() && answer->contains("servers")) servers = (*answer)["servers"];
  fw::Json& out = result.value();
  if (out.is_object())
    out["hub"] = fw::Json{{"running", answer.has_value()}, {"loaded", loaded(home)}, {"servers", servers}};
  return result;
}

fw::Result<fw::Json> hub_apply(const std::string& home) {
  auto result = run_setup(home, {"apply"});
  if (!result.ok()) return result;
  auto ensured = ensure(home, true);
  if (!ensured.ok()) {
    // The script has already moved the accounts; its answer says what it did,
    // so it goes back with the hub's failure beside it instead of being lost.
    if (result.value().is_object()) {
      result.value()["hubRunning"] = false;
      result.value()["hubError"] = ensured.error();
    }
    return result;
  }
  bool running = false;
  std::string why;
  // At most 20 checks with 500 ms after each failed one, about 10 s of pauses. check_health is
  // used instead of health because the error's kind and text are needed.
  for (int i = 0; i < 20 && !running; ++i) {
    auto checked = check_health();
    running = checked.ok();
    if (running) break;
    why = checked.error();
    // Someone else's listener on the port does not go away by waiting.
    if (checked.kind() == fw::ErrorKind::Refused) break;
    sleep_ms(g_apply_step_ms.load());
  }
  if (result.value().is_object()) {
    result.value()["hubRunning"] = running;
    if (!running) result.value()["hubError"] = why;
  }
  return result;
}

fw::Status check_browser_path(const std::string& home, const std::string& path) {
  const fw::Status refused = fw::err(fw::ErrorKind::InvalidArgument, "홈 폴더 안의 실제 폴더만 고를 수 있습니다");
  // The emptiness test comes first, which makes path[0] valid. A NUL byte is refused because the
  // system calls behind canonical would see the path end there.
  if (path.empty() || path.size() > 1024 || path.find('\0') != std::string::npos || path[0] != '/') return refused;
  std::error_code ec;
  // Resolves links and requires the path to exist, so a link inside HOME that points to /tmp is
  // compared as /tmp and refused.
  fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_directory(real, ec)) return refused;
  // HOME as written and HOME resolved both count: a linked HOME would
  // otherwise refuse every folder.
  auto inside = [&](const fs::path& base) {
    auto r = real.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++r) {
      if (b->empty()) continue;  // a trailing slash of HOME
      if (r == real.end() || *r != *b) return false;
    }
    // Something must remain after the base: for the base /home/u, /home/u/work passes and /home/u
    // itself does not. Comparing whole components also keeps /home/u2 out.
    return r != real.end();
  };
  fs::path written = fs::path(home).lexically_normal();
  fs::path resolved = fs::canonical(home, ec);
  if (inside(written) || (!ec && inside(resolved))) return {};
  return refused;
}

#ifdef ZK_TEST_BUILD
namespace testing {
void set_port(int port) { g_port = port; }
void set_health_script(std::function<std::optional<fw::Json>()> script) {
  std::lock_guard lock(g_health_script_mu);
  g_health_script = std::move(script);
}
void set_waits(std::chrono::milliseconds check_interval, std::chrono::milliseconds health_step,
               std::chrono::milliseconds apply_step, std::chrono::milliseconds bootout_step) {
  g_check_interval_ms = check_interval.count();
  g_health_step_ms = health_step.count();
  g_apply_step_ms = apply_step.count();
  g_bootout_step_ms = bootout_step.count();
}
}  // namespace testing
#endif

}  // namespace mcp_hub
