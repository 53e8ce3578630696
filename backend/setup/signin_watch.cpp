/*
 * Notices changes to a fixed list of files and tells a callback whether the token or something
 * else changed. The constructor takes the baseline look; run() then repeats sleep, look, compare
 * and report, with each look becoming the next baseline. sleep() waits on file events when a
 * PathWatch could be opened and on a timed condition variable otherwise. stop() sets a shared flag
 * and wakes both kinds of wait.
 */
#include "setup/signin_watch.h"

#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>

#include "framework/log.h"

namespace daemon_sv {
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::daemon";

// Without events to wait for, the look of old.
constexpr auto kWatchEvery = std::chrono::seconds(2);
// With them, in case one was missed (a file system inotify does not see).
constexpr auto kSafetyLook = std::chrono::seconds(60);

}  // namespace

std::vector<std::filesystem::path> watched_files(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  const auto env_dir = [](const char* name, const fs::path& fallback) {
    const char* v = std::getenv(name);
    // A variable set to an empty value counts as unset; otherwise the paths below would become
    // relative.
    return v && *v ? fs::path(v) : fallback;
  };
  const fs::path claude = env_dir("CLAUDE_CONFIG_DIR", home / ".claude");
  const fs::path codex = env_dir("CODEX_HOME", home / ".codex");
  const fs::path agy = home / ".gemini/antigravity-cli";
  // look() splits this list after its first entry, so the order matters only there.
  return {home / ".aikorvane/token", claude / ".credentials.json", codex / "auth.json",
          home / ".gemini/oauth_creds.json", agy / "oauth_creds.json", agy / "credentials.json",
          home / ".local/bin", home / ".aikorvane/node/bin"};
}

std::string files_signature(const std::vector<std::filesystem::path>& files) {
  std::string sig;
  for (const auto& f : files) {
    struct stat st {};
    // A file that can't be read by stat still takes a slot, so its appearing or vanishing changes
    // the signature.
    if (::stat(f.c_str(), &st) != 0) {
      sig += "-;";
      continue;
    }
    // Nanoseconds tell apart two writes within one second, and the ctime catches a rewrite whose
    // mtime was set back.
    sig += fmt::format("{}:{}:{}:{}.{}:{}.{};", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  }
  return sig;
}

SigninWatch::SigninWatch(const std::filesystem::path& home, Report report)
    : files_(watched_files(home)), report_(std::move(report)) {
  // Armed before the first look, so nothing between the two goes unseen.
  auto paths = platform::PathWatch::open(files_);
  if (paths) paths_ = std::move(*paths);
  else zlog::warn(kTarget, "sign-in watch: no file events ({}); looking every 2 s instead", paths.error());
  seen_ = look();
}

SigninWatch::~SigninWatch() = default;

SigninWatch::Seen SigninWatch::look() const {
  return Seen{files_signature({files_.front()}), files_signature({files_.begin() + 1, files_.end()})};
}

uint64_t SigninWatch::wakes() const { return paths_ ? paths_->counts().wakes : 0; }

bool SigninWatch::sleep() {
  if (paths_) {
    // Asked again before each wait, so the interval changes as soon as coverage does.
    const bool complete = paths_->complete();
    // Shared by all instances in the process; exchange lets only one caller log the warning.
    static std::atomic<bool> told{false};
    if (!complete && !told.exchange(true))
      zlog::warn(kTarget, "sign-in watch: a folder could not be watched; looking every 2 s while it cannot");
    return paths_->wait(complete ? kSafetyLook : kWatchEvery) != platform::PathWatch::Wake::Interrupted &&
           !stopped_;
  }
  std::unique_lock lk(mu_);
  // wait_for gives the predicate's value: true means stopped, so the result is negated, and a
  // plain timeout yields true.
  return !cv_.wait_for(lk, kWatchEvery, [&] { return stopped_.load(); });
}

void SigninWatch::run() {
  while (!stopped_ && sleep()) {
    Seen now = look();
    // One look makes at most one report, and the token takes precedence when both parts changed.
    if (now.token != seen_.token) report_(GateCause::TokenWritten);
    else if (now.rest != seen_.rest) report_(GateCause::FilesChanged);
    seen_ = std::move(now);
    ++looks_;
  }
}

void SigninWatch::stop() {
  {
    // Without the lock, the flag could be set between the sleeper's check and its wait; the
    // notification would be lost and the stop delayed by up to 2 s.
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (paths_) paths_->interrupt();
}

}  // namespace daemon_sv
