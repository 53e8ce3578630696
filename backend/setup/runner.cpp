/*
 * Runs helper programs under a deadline and returns the end of what they printed. A caller gets a
 * command from setup_command, adds arguments and hands it to run_with_deadline, which spawns it,
 * records its process group in LOGIN_PIDS and polls it while one detached thread per stream keeps
 * the tail. The loop ends when the child exits, when polling fails or when the deadline passes;
 * the last two go through terminate_tree. Once recorded, the group's entry is dropped again on
 * both ways out. The text helpers then shorten the output for display.
 */
#include "setup/runner.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/text.h"
#include "platform/login_path.h"
#include "setup/login_pids.h"

namespace setup {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::array<const char*, 11> kAllowed = {
    "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LC_ALL", "LC_CTYPE", "TMPDIR", "__CF_USER_TEXT_ENCODING",
    "SSL_CERT_FILE", "NODE_EXTRA_CA_CERTS"};
// A sign-in opens a browser, which needs the desktop session.
constexpr std::array<const char*, 5> kDesktopSession = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
                                                        "DBUS_SESSION_BUS_ADDRESS"};
// Matched anywhere in the name, not just at its end, so MY_TOKEN_FILE is caught by _TOKEN. Entries
// must be upper case, because denied() raises the name to upper case before it searches.
constexpr std::array<const char*, 11> kDenied = {"_SECRET", "_TOKEN", "_API_KEY", "_PRIVATE_KEY", "_SERVICE_ROLE_KEY",
                                                 "_SECRET_KEY", "_DSN", "DATABASE_URL", "_DB_URL", "PASSWORD",
                                                 "CREDENTIAL"};

constexpr std::string_view kProxyHint =
    "\n※ 회사 프록시 뒤라면 프록시 설정을 넘기지 않아 내려받기가 실패할 수 있어요. 집·휴대폰 핫스팟 같은 다른 "
    "네트워크에서 다시 해 보거나, 작업 창에서 직접 설치해 주세요.";

bool denied(std::string_view name) {
  std::string upper(name);
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* frag : kDenied)
    if (upper.find(frag) != std::string::npos) return true;
  return false;
}

// The deny list wins over both allow lists. An unset variable is left out, while one set to an
// empty value is copied as empty.
void copy_if_set(platform::Environment& env, const char* name) {
  if (denied(name)) return;
  if (const char* v = std::getenv(name)) env.set[name] = v;
}

// One captured stream: the last kTailBytes it produced, and a signal that
// the stream has ended.
struct Drain {
  fw::Mutex<std::string> buf;
  std::promise<void> done;
};

// Runs on a detached thread that may outlive run_with_deadline, so it owns the descriptor and
// shares ownership of the Drain.
void drain_tail(fw::Fd fd, std::shared_ptr<Drain> d) {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the stream; a read error other than EINTR ends the capture too.
    if (n <= 0) break;
    auto b = d->buf.lock();
    // Drops this chunk but goes on reading, since a child whose pipe is full would block in its
    // write.
    if (!b) continue;
    (*b)->append(chunk, static_cast<size_t>(n));
    // With 16,384 bytes held and 4,096 new ones, the oldest 4,096 go. The cut counts bytes and can
    // split a character, which is why the reader decodes lossily.
    if ((*b)->size() > kTailBytes) (*b)->erase(0, (*b)->size() - kTailBytes);
  }
  // An exception that left this detached thread would end the whole process.
  try {
    d->done.set_value();
  } catch (...) {
  }
}

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string err(std::string_view code, std::string_view message) {
  std::string out(code);
  out += '|';
  out += message;
  return out;
}

fw::Result<std::filesystem::path> home() {
  const char* h = std::getenv("HOME");
  if (!h) return fw::err(err("E_FAILED", "HOME 을 찾지 못했어요"));
  return std::filesystem::path(h);
}

std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_list) {
  size_t pos = 0;
  // Moving pos one past the colon, or past the end, is what stops the loop: "/a:/b" has size 5,
  // and after the second entry pos is 6.
  while (pos <= path_list.size()) {
    size_t end = path_list.find(':', pos);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view dir = path_list.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / std::string(name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0) continue;
    // Any of the three execute bits will do; it is not checked whether this user may run the file.
    if (S_ISREG(st.st_mode) && (st.st_mode & 0111)) return candidate;
  }
  return std::nullopt;
}

bool present(std::string_view name) { return find_in_path(name, env_path::user_path()).has_value(); }

platform::Command setup_command(std::string program) {
  platform::Command cmd;
  cmd.program = std::move(program);
  cmd.env.inherit = false;
  for (const char* name : kAllowed) copy_if_set(cmd.env, name);
  for (const char* name : kDesktopSession) copy_if_set(cmd.env, name);
  // Asked once, so the child's PATH and the command's search path hold the same list.
  std::string path = env_path::user_path();
  cmd.env.set["PATH"] = path;
  cmd.search_path = path;
  return cmd;
}

void register_pid(const std::string& key, pid_t pgid) {
  auto pids = LOGIN_PIDS.lock();
  if (!pids) return;
  auto& map = **pids;
  // If "x" holds 100 and 200 registers under "x", the map ends with "#100" for 100 and "x" for
  // 200. Keys that already start with # are simply overwritten.
  auto it = map.find(key);
  if (it != map.end() && it->second != pgid && !key.starts_with('#'))
    map["#" + std::to_string(it->second)] = it->second;
  map[key] = pgid;
}

void unregister_pid(const std::string& key) {
  auto pids = LOGIN_PIDS.lock();
  if (!pids) return;
  (*pids)->erase(key);
}

void unregister_own(const std::string& key, pid_t pgid) {
  auto pids = LOGIN_PIDS.lock();
  if (!pids) return;
  auto& map = **pids;
  // The group is compared so that an older run ending late can't erase a newer run's entry; it
  // then looks for its own under the # name.
  if (auto it = map.find(key); it != map.end() && it->second == pgid) {
    map.erase(it);
    return;
  }
  if (auto it = map.find("#" + std::to_string(pgid)); it != map.end() && it->second == pgid) map.erase(it);
}

std::optional<pid_t> registered(const std::string& key) {
  auto pids = LOGIN_PIDS.lock();
  if (!pids) return std::nullopt;
  auto it = (*pids)->find(key);
  if (it == (*pids)->end()) return std::nullopt;
  return it->second;
}

void terminate_tree(platform::Child& child) {
  pid_t pid = child.pid();
  // To kill(), a negated 1 means every process that may be signalled and 0 means the caller's own
  // group, so smaller ids are kept out.
  if (pid >= 2) (void)child.signal_group(SIGTERM);
  auto start = Clock::now();
  // The cast drops fractions, so 1.9 s still counts as 1 and the wait lasts until 2 s have passed.
  // A failed try_wait does not end it early.
  while (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() <= 1) {
    auto st = child.try_wait();
    if (st && *st) break;
    std::this_thread::sleep_for(50ms);
  }
  // Also after the child has ended: grandchildren left in its group go too.
  // The group id cannot have been reused while a member of the group lives.
  if (pid >= 2) ::kill(-pid, SIGKILL);
  (void)child.signal_group(SIGKILL);
  (void)child.wait();
}

fw::Result<RunOutput> run_with_deadline(const platform::Command& cmd, int deadline_secs,
                                        std::optional<std::string> key) {
  platform::SpawnOptions opts;
  opts.in = platform::Stdio::Null;
  opts.out = platform::Stdio::Pipe;
  opts.err = platform::Stdio::Pipe;
  auto child = platform::spawn(cmd, opts);
  if (!child) return fw::err(err("E_FAILED", "실행하지 못했어요: " + child.error()));
  pid_t pid = child->pid();
  std::string k = key ? *key : "#" + std::to_string(pid);
  register_pid(k, pid);

  std::vector<std::shared_ptr<Drain>> drains;
  std::vector<std::future<void>> ends;
  for (fw::Fd* fd : {&child->out(), &child->err()}) {
    auto d = std::make_shared<Drain>();
    ends.push_back(d->done.get_future());
    // Detached, not joined: a grandchild that inherited the pipe can hold it open long after the
    // child has exited.
    std::thread(drain_tail, std::move(*fd), d).detach();
    drains.push_back(std::move(d));
  }

  RunOutput out;
  auto start = Clock::now();
  for (;;) {
    auto st = child->try_wait();
    if (!st) {
      terminate_tree(*child);
      unregister_own(k, pid);
      return fw::err(err("E_FAILED", "진행 확인 실패: " + st.error()));
    }
    if (*st) {
      out.success = (*st)->success();
      break;
    }
    // Reaching the deadline is not an error result: the caller gets the captured text with
    // timed_out set and success still false.
    if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() >= deadline_secs) {
      terminate_tree(*child);
      out.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  unregister_own(k, pid);

  // Gives each stream up to 3 s to end, then takes whatever has arrived, so a call can last about
  // 6 s beyond the child's end.
  for (size_t i = 0; i < drains.size(); ++i) {
    (void)ends[i].wait_for(3s);
    std::string copy;
    if (auto b = drains[i]->buf.lock()) copy = **b;
    out.text += text::lossy_utf8(copy);
    out.text += '\n';
  }
  return out;
}

std::string tail_lines(std::string_view text, size_t count) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trim(text.substr(pos, end - pos));
    if (!line.empty()) lines.push_back(std::move(line));
    pos = end + 1;
  }
  // Tested before subtracting, because the sizes are unsigned and would wrap when there are fewer
  // lines than asked for.
  size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += lines[i];
  }
  // The limit counts code points, not bytes, so the cut can't split a character. Of 610 characters
  // the first 10 are dropped.
  std::u32string chars = text::decode_lossy(out);
  if (chars.size() <= 600) return out;
  std::string cut;
  for (size_t i = chars.size() - 600; i < chars.size(); ++i) text::append_utf8(cut, chars[i]);
  return cut;
}

std::string download_failure_detail(std::string_view output) {
  // The hint is added after the cut, so it stays whole and comes on top of the 600 characters.
  return tail_lines(output, 4) + std::string(kProxyHint);
}

bool git_ready() { return present("git"); }

}  // namespace setup
