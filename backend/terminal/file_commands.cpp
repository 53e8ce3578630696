/*
 * Connects the front end's file, git, inventory and folder-chooser commands to the modules that do
 * the work. register_commands pairs a command name and its argument list with a body; the body
 * reads its arguments from the run::Call, hands them to a module and turns the result into JSON or
 * an error text. The preview bodies run inside guarded, so a panic there becomes an ordinary
 * failure, while the inventory bodies are closures that run the daemon in a fixed mode. Shared
 * state such as the preview grants is fetched from the call and not kept here.
 */
#include "terminal/file_commands.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "framework/command.h"
#include "framework/desktop.h"
#include "framework/panic.h"
#include "framework/pool.h"
#include "platform/login_path.h"
#include "platform/daemon_bin.h"
#include "terminal/daemon_oneshot.h"
#include "terminal/file_preview.h"
#include "terminal/file_remote.h"
#include "terminal/git_maint.h"
#include "terminal/pick_directory.h"
#include "terminal/zebview_media.h"

namespace file_commands {
namespace {

// Runs `work` behind the panic boundary; a panic fails with `interrupted`.
template <class F>
fw::Result<fw::Json> guarded(const char* interrupted, F work) {
  // catch_panic reports only whether a panic happened, so the result travels through `out`, which
  // holds the failure text until `work` has assigned an answer.
  fw::Result<fw::Json> out = fw::err(interrupted);
  if (fw::catch_panic([&] { out = work(); })) return fw::err(interrupted);
  return out;
}

// Passes an error text on unchanged. T must offer to_json(), as PreviewStat and PreviewText do;
// bodies whose module already returns fw::Json skip this step.
template <class T>
fw::Result<fw::Json> as_json(fw::Result<T> r) {
  if (!r) return fw::err(r.error());
  return r->to_json();
}

fw::Result<fw::Json> preview_stat(run::Call& c) {
  return guarded("파일 정보 조회가 중단되었습니다",
                 [&] { return as_json(file_preview::preview_stat(c.str("path"), c.opt_str("cwd"))); });
}

fw::Result<fw::Json> preview_text(run::Call& c) {
  return guarded("파일 읽기 작업이 중단되었습니다", [&] { return as_json(file_preview::preview_text(c.str("path"))); });
}

fw::Result<fw::Json> preview_chunk(run::Call& c) {
  return guarded("파일 읽기가 중단되었습니다",
                 [&] { return file_preview::preview_chunk(c.str("path"), c.u64("offset"), c.u64("length")); });
}

fw::Result<fw::Json> preview_open(run::Call& c) {
  // The return type is spelled out because the two returns differ in type: fw::err on failure and
  // fw::Json on success.
  return guarded("파일 열기 작업이 중단되었습니다", [&]() -> fw::Result<fw::Json> {
    auto url = file_preview::preview_open(c.state<file_preview::PreviewState>(), c.str("path"));
    if (!url) return fw::err(url.error());
    return fw::Json(*url);
  });
}

fw::Result<fw::Json> preview_media_url(run::Call& c) {
  return guarded("파일 열기 작업이 중단되었습니다", [&]() -> fw::Result<fw::Json> {
    auto url = c.state<zebview::MediaServer>().url_for(c.str("url"));
    if (!url) return fw::err(url.error());
    return fw::Json(*url);
  });
}

fw::Result<fw::Json> remote_text(run::Call& c) {
  return guarded("파일 읽기가 중단되었어요", [&] {
    // An omitted offset means the start of the file, and an omitted length means
    // kRemoteWindowLimit.
    return file_preview::remote_text(c.str("path"), c.opt_str("cwd"), c.opt_u64("offset").value_or(0),
                                     c.opt_u64("length").value_or(file_preview::kRemoteWindowLimit));
  });
}

// Built anew for each git command, so user_path() is asked at the time of the call.
git_maint::GitEnv git_env() { return git_maint::GitEnv{env_path::user_path()}; }

fw::Result<fw::Json> git_update(run::Call& c) {
  auto repo = git_maint::repo(c.str("path"));
  if (!repo) return fw::err(repo.error());
  // Only a path refused by repo() becomes a command error here; whatever update reports goes back
  // as a JSON reply.
  return git_maint::update(git_env(), *repo).to_json();
}

fw::Result<fw::Json> git_remote_branches(run::Call& c) {
  auto repo = git_maint::repo(c.str("path"));
  if (!repo) return fw::err(repo.error());
  auto names = git_maint::remote_list(git_env(), *repo);
  if (!names) return fw::err(names.error());
  return fw::Json(*names);
}

fw::Result<fw::Json> git_delete(run::Call& c) {
  auto repo = git_maint::repo(c.str("path"));
  if (!repo) return fw::err(repo.error());
  // The element type has to agree with the T::StringList that register_commands declares for
  // "branches".
  auto requested = c.arg("branches").get<std::vector<std::string>>();
  return as_json(git_maint::delete_remote_branches(git_env(), *repo, requested));
}

// One inventory command: the daemon in the given one-shot mode, its last
// JSON line as the reply. The wait happens on the blocking pool.
run::Body inventory(std::vector<std::string> fixed, const char* extra_arg) {
  // The body outlives this call, so the mode list is moved into it. `extra_arg` is kept as a bare
  // pointer and must stay valid as long as the body does, which the string literals in
  // register_commands do.
  return [fixed = std::move(fixed), extra_arg](run::Call& c) -> fw::Result<fw::Json> {
    // Works on a copy, so the captured list keeps only the mode. For git_status with path "/w" the
    // copy becomes {"git-status", "/w"}.
    auto args = fixed;
    if (extra_arg) {
      const fw::Json& v = c.arg(extra_arg);
      // A string is passed as its plain text, since dump() would wrap it in quotes; another JSON
      // type is passed in its JSON form.
      args.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    }
    auto exe = daemon_bin::daemon_path(c.app);
    if (!exe) return fw::err("daemon not available: " + exe.error());
    // `inventory::` finds the namespace although this function has the same name, because lookup
    // before `::` ignores functions.
    inventory::OneShot shot{*exe, std::move(args), env_path::user_path()};
    auto done = fw::run_blocking([shot] { return inventory::run_daemon_json(shot); });
    try {
      // get() rethrows what the task threw, so the catch turns a failed task into an error reply.
      return done.get();
    } catch (...) {
      return fw::err("daemon invocation failed: the waiting task failed");
    }
  };
}

fw::Result<fw::Json> pick(run::Call& c) {
  auto dialogs = c.app.shared_state<fw::desktop::Dialogs>();
#ifdef ZK_TEST_BUILD
  // Tests without a window answer the chooser from the environment: the
  // folder to choose, or an empty value for a cancelled chooser.
  if (const char* v = std::getenv("ZK_TEST_PICK_DIRECTORY"))
    dialogs = pick_directory::stand_in(*v ? std::optional<std::string>(v) : std::nullopt);
#endif
  std::optional<std::string> chosen;
  // A panic in the chooser gives the same null reply as a cancelled one, so the front end sees "no
  // folder chosen" in both cases.
  if (fw::catch_panic([&] { chosen = pick_directory::pick(dialogs); })) return fw::Json(nullptr);
  return chosen ? fw::Json(*chosen) : fw::Json(nullptr);
}

}  // namespace

// The argument names in a row must match the names its body reads, and an argument declared with
// opt has to be read through an opt_ accessor or tolerate being absent.
void register_commands() {
  using namespace run::rows;
  run::define({"file_preview_stat", Blocking, {req("path", T::String), opt("cwd", T::String)}}, preview_stat);
  run::define({"file_preview_text", Blocking, {req("path", T::String)}}, preview_text);
  run::define({"file_preview_chunk", Blocking, {req("path", T::String), req("offset", T::U64), req("length", T::U64)}}, preview_chunk);
  run::define({"file_preview_open", Blocking, {req("path", T::String)}}, preview_open);
  run::define({"file_preview_media_url", Blocking, {req("url", T::String)}}, preview_media_url);
  run::define({"file_remote_text", Blocking, {req("path", T::String), opt("cwd", T::String), opt("offset", T::U64), opt("length", T::U64)}}, remote_text);
  run::define({"git_update", Blocking, {req("path", T::String)}}, git_update);
  run::define({"git_remote_branches", Blocking, {req("path", T::String)}}, git_remote_branches);
  run::define({"git_delete_remote_branches", Blocking, {req("path", T::String), req("branches", T::StringList)}}, git_delete);
  run::define({"list_mcp", Task, {}}, inventory({"mcp-list"}, nullptr));
  run::define({"list_local_skills", Task, {}}, inventory({"skill-list"}, nullptr));
  // "payload" stands twice on purpose: once as the declared argument and once as the one that
  // inventory appends after the mode.
  run::define({"create_skill", Task, {req("payload", T::String)}}, inventory({"skill-create"}, "payload"));
  run::define({"git_status", Task, {req("path", T::String)}}, inventory({"git-status"}, "path"));
  run::define({"check_usage", Task, {}}, inventory({"usage"}, nullptr));
  run::define({"pick_directory", Blocking, {}}, pick);
}

}  // namespace file_commands
