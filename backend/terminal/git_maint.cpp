/*
 * Runs git as a child process for a few chores and turns its output into short results. Every
 * command goes through git(), which sets the environment, the deadline and the output caps; the
 * chores differ only in their arguments and in how they read the text that comes back. Deletion
 * builds on remote_list, so only names from a fresh listing of origin can reach the push. The
 * chores take the repository path as given, so callers should obtain it from repo(), which does
 * the home-folder check.
 */
#include "terminal/git_maint.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

#include "platform/process.h"
#include "terminal/file_preview.h"
#include "framework/text.h"

namespace git_maint {
namespace fs = std::filesystem;
namespace {

// 16 MiB, applied to standard output and standard error separately.
constexpr size_t kOutputCap = 16u << 20;

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// Whether the user chose how git starts ssh; when not, ssh runs in batch mode
// so that it fails instead of waiting for a host-key or password prompt.
bool user_chose_ssh(const GitEnv& env, const fs::path& repo) {
  // A variable that is set but empty counts as not chosen.
  for (const char* var : {"GIT_SSH_COMMAND", "GIT_SSH"})
    if (const char* v = std::getenv(var); v && *v) return true;
  // Must stay a non-network run: git() calls this function for network runs, so passing true here
  // would recurse without end.
  Run r = git(env, repo, {"config", "--get", "core.sshCommand"}, false);
  return r.ok && !r.text.empty();
}

}  // namespace

fw::Json GitResult::to_json() const {
  fw::Json j = fw::Json::object();
  j["ok"] = ok;
  j["summary"] = summary;
  j["detail"] = detail;
  return j;
}

// An exact, case-sensitive match on the short name, without "origin/".
bool is_protected(std::string_view name) {
  return name == "main" || name == "develop" || name == "master" || name == "HEAD";
}

// Names become plain arguments of git push, so a leading '-' would be read as an option. The rule
// is narrower than git's own: a valid name such as "fix#12" is rejected, and so is neither listed
// nor deleted.
bool is_safe_branch(std::string_view n) {
  if (n.empty() || n.size() > 200) return false;
  if (n.starts_with('-') || n.starts_with('/') || n.ends_with('/') || n.ends_with(".lock")) return false;
  if (n.find("..") != std::string_view::npos || n.find("//") != std::string_view::npos) return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
  });
}

fw::Result<fs::path> repo(std::string_view path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return fw::err(fmt::format("경로 없음: {}", ec.message()));
  const char* home = std::getenv("HOME");
  if (!home || !file_preview::check_utf8(home).ok) return fw::err("HOME 없음");
  // A home reached through a symbolic link is still home: accept the
  // repository under the written and under the resolved form.
  fs::path written(home);
  // The error code is read in the next statement, before the exists call reuses it; if home cannot
  // be resolved, only the written form counts.
  fs::path resolved = fs::canonical(written, ec);
  bool inside = file_preview::starts_with_path(canonical, written) ||
                (!ec && file_preview::starts_with_path(canonical, resolved));
  if (!inside) return fw::err("홈 폴더 밖의 저장소는 다루지 않는다");
  // Existence is enough, because .git is a plain file in linked worktrees and submodules.
  if (!fs::exists(canonical / ".git", ec)) return fw::err("git 저장소가 아니다");
  return canonical;
}

Run git(const GitEnv& env, const fs::path& repo, const std::vector<std::string>& args, bool network) {
  platform::Command cmd;
  cmd.program = "git";
  cmd.args = {"-C", repo.native()};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = platform::Environment::inherited({{"PATH", env.path},
                                              {"GIT_TERMINAL_PROMPT", "0"},
                                              {"SSH_ASKPASS_REQUIRE", "never"}});
  // Set only when the user has no ssh choice of their own, since GIT_SSH_COMMAND would override
  // core.sshCommand.
  if (network && !user_chose_ssh(env, repo)) cmd.env.set["GIT_SSH_COMMAND"] = "ssh -o BatchMode=yes";
  cmd.search_path = env.path;
  // Its own session: no terminal to prompt on, and one group to kill.
  cmd.new_session = true;
  platform::RunOptions opts;
  opts.out.cap = kOutputCap;
  opts.err.cap = kOutputCap;
  opts.deadline = network ? env.network_deadline : env.local_deadline;
  opts.kind = "git " + (args.empty() ? std::string() : args.front());
  auto r = platform::run(cmd, opts);
  // The run could not be carried out; the reason takes the place of git's output, so callers show
  // it the same way.
  if (!r) return Run{false, r.error()};
  std::string combined = trim(text::lossy_utf8(r->out) + text::lossy_utf8(r->err));
  // A timed-out run is never ok. What git printed before the deadline is kept, with the note on a
  // line after it.
  if (r->timed_out) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(opts.deadline).count();
    std::string note = fmt::format("git {}이(가) {}초 안에 끝나지 않아 중단했다", args.empty() ? "" : args.front(), secs);
    return Run{false, combined.empty() ? note : combined + "\n" + note};
  }
  return Run{r->success(), std::move(combined)};
}

fw::Result<std::vector<std::string>> remote_list(const GitEnv& env, const fs::path& repo) {
  // Pruning first drops tracking refs of branches already gone from origin, which would otherwise
  // still be listed.
  Run fetch = git(env, repo, {"fetch", "origin", "--prune"}, true);
  if (!fetch.ok) return fw::err("fetch 실패: " + fetch.text);
  Run refs = git(env, repo, {"for-each-ref", "--format=%(refname:short)", "refs/remotes/origin"}, false);
  if (!refs.ok) return fw::err(refs.text);
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos <= refs.text.size()) {
    auto nl = refs.text.find('\n', pos);
    std::string line = trim(std::string_view(refs.text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    // Stepping past the end after the last line ends the loop, as the condition still admits pos
    // equal to the size.
    pos = nl == std::string::npos ? refs.text.size() + 1 : nl + 1;
    // "origin/" is 7 characters. A short ref name without it, such as a bare "origin", is skipped.
    if (line.size() < 7 || !line.starts_with("origin/")) continue;
    std::string name = line.substr(7);
    if (is_protected(name) || !is_safe_branch(name)) continue;
    names.push_back(std::move(name));
  }
  return names;
}

GitResult update(const GitEnv& env, const fs::path& repo) {
  Run fetch = git(env, repo, {"fetch", "--all", "--prune"}, true);
  if (!fetch.ok) return {false, "fetch 실패", fetch.text};
  Run status = git(env, repo, {"status", "--porcelain"}, false);
  // Porcelain status prints nothing for a clean tree, and untracked files count as output by
  // default. The result stays ok because the fetch did succeed.
  if (!status.text.empty()) return {true, "가져오기만 함 — 커밋 안 된 변경이 있어 당기지 않았다", fetch.text};
  // With --ff-only a diverged branch fails instead of creating a merge commit.
  Run pull = git(env, repo, {"pull", "--ff-only"}, true);
  return {pull.ok, pull.ok ? "최신화 완료" : "당기기 실패(fast-forward 불가 — 직접 병합 필요)",
          fetch.text + "\n" + pull.text};
}

fw::Result<GitResult> delete_remote_branches(const GitEnv& env, const fs::path& repo,
                                             const std::vector<std::string>& requested) {
  auto listed = remote_list(env, repo);
  if (!listed) return fw::err(listed.error());
  std::vector<std::string> chosen;
  // Requested names are checked again here because they come from the caller; one that is no
  // longer on origin is dropped silently.
  for (const auto& name : requested)
    if (is_safe_branch(name) && !is_protected(name) &&
        std::find(listed->begin(), listed->end(), name) != listed->end())
      chosen.push_back(name);
  if (chosen.empty()) return GitResult{true, "지울 브랜치 없음", ""};
  size_t failed = 0;
  std::string detail;
  // 45 names go out as pushes of 20, 20 and 5. A failed push counts its whole batch and the loop
  // goes on, so if only the second fails the summary reports 25 deleted and 20 failed.
  for (size_t i = 0; i < chosen.size(); i += kDeleteBatch) {
    size_t end = std::min(chosen.size(), i + kDeleteBatch);
    std::vector<std::string> args{"push", "origin", "--delete"};
    args.insert(args.end(), chosen.begin() + static_cast<std::ptrdiff_t>(i),
                chosen.begin() + static_cast<std::ptrdiff_t>(end));
    Run push = git(env, repo, args, true);
    if (!push.ok) failed += end - i;
    detail += push.text;
    detail += "\n";
  }
  (void)git(env, repo, {"fetch", "origin", "--prune"}, true);
  std::string summary = fmt::format("원격 브랜치 {}개 삭제{}", chosen.size() - failed,
                                    failed ? fmt::format(", {}개 실패", failed) : std::string());
  return GitResult{failed == 0, std::move(summary), std::move(detail)};
}

}  // namespace git_maint
