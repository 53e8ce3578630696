/*
 * Chooses the arguments and environment a tab's shell starts with, and keeps the start-up scripts
 * behind them on disk. shell_start goes by the shell's file name, has the script texts built, and
 * stores them through put. The folders travel separately, joined by colons in an environment
 * variable, so the scripts' text stays the same whichever folders are asked for. Inside the shell
 * the scripts run the person's own files first and then call the merge function, which reads that
 * variable. A failure on the way gives a plain login shell.
 */
#include "terminal/tab_rc.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/log.h"

namespace terminal {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::terminal";

// The folders to add, colon-separated, for the start-up files.
constexpr const char* kDirsVar = "ZK_TAB_PATH_DIRS";
// The person's own ZDOTDIR, when this process had one.
constexpr const char* kUserZdotdirVar = "ZK_USER_ZDOTDIR";

// The same rule as env_path::merge_managed_dirs, in shell: each folder PATH
// lacks, in order and once, goes just ahead of the first system folder, or
// at the end. Runs in bash and zsh alike (no arrays, no word splitting).
constexpr const char* kMergeFunction = R"SH(__zk_path_merge() {
  local want="$1" add= d= head= rest= piece=
  while [ -n "$want" ]; do
    d=${want%%:*}
    if [ "$d" = "$want" ]; then want=; else want=${want#*:}; fi
    [ -n "$d" ] || continue
    case ":$PATH:" in *":$d:"*) continue ;; esac
    case ":$add:" in *":$d:"*) continue ;; esac
    add=${add:+$add:}$d
  done
  [ -n "$add" ] || return 0
  rest=$PATH
  while :; do
    piece=${rest%%:*}
    case $piece in
      /bin|/sbin|/usr|/usr/*|/snap/*) PATH=$head$add:$rest; export PATH; return 0 ;;
    esac
    [ "$piece" != "$rest" ] || break
    head=$head$piece:
    rest=${rest#*:}
  done
  if [ -n "$PATH" ]; then PATH=$PATH:$add; else PATH=$add; fi
  export PATH
}
)SH";

constexpr const char* kHeader =
    "# Written by Zeb Korvane for its terminal tabs and rewritten when it changes;\n"
    "# edits here are lost.\n";

// The merge function splits this list at colons again, so a folder name must not contain one.
std::string join(const std::vector<std::string>& dirs) {
  std::string out;
  for (const auto& d : dirs) {
    if (!out.empty()) out += ':';
    out += d;
  }
  return out;
}

// A missing or unreadable file gives an empty string, which put sees as different from the script
// text and so goes on to write.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fw::Status put(const fs::path& path, const std::string& text) {
  if (slurp(path) == text) return {};
  return fw::atomic_write(path, text, 0644);
}

// Runs the person's own zsh file of that name with ZDOTDIR as they know it,
// then points ZDOTDIR back at these files for the next one.
std::string zsh_pass_through(const char* name) {
  // ZDOTDIR is recorded again after the person's file has run because that file may move it. If
  // their .zshenv sets it to ~/.config/zsh, the next step looks for .zprofile there and not in the
  // home folder.
  return std::string("__zk_rc_ours=$ZDOTDIR\n") +
         "ZDOTDIR=${ZK_USER_ZDOTDIR:-$HOME}\n"
         "[[ -r $ZDOTDIR/" + name + " ]] && builtin source $ZDOTDIR/" + name + "\n"
         "ZK_USER_ZDOTDIR=$ZDOTDIR\n"
         "ZDOTDIR=$__zk_rc_ours\n";
}

}  // namespace

std::vector<std::string> tab_path_dirs() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  // Trailing slashes go because the merge compares folders as text: with HOME=/home/ann/ the entry
  // would be /home/ann//.local/bin and miss a /home/ann/.local/bin already on PATH.
  std::string h = home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return {h + "/.local/bin", h + "/.aikorvane/node/bin"};
}

std::string bash_rc_text() {
  return std::string(kHeader) +
         "# A tab's bash reads this in place of a login shell's start-up: first what a\n"
         "# login shell reads, then the application's folders go on PATH, which the\n"
         "# profile may have set afresh.\n"
         "if [ -r /etc/profile ]; then . /etc/profile; fi\n"
         "for __zk_rc in ~/.bash_profile ~/.bash_login ~/.profile; do\n"
         "  if [ -r \"$__zk_rc\" ]; then . \"$__zk_rc\"; break; fi\n"
         "done\n"
         "unset -v __zk_rc\n" +
         kMergeFunction +
         "__zk_path_merge \"${ZK_TAB_PATH_DIRS-}\"\n"
         "unset -f __zk_path_merge\n"
         "unset -v ZK_TAB_PATH_DIRS\n";
}

// zsh reads these in the order .zshenv, .zprofile, .zshrc, .zlogin. The first notes whether a
// ZDOTDIR was handed over, before the pass-through fills ZK_USER_ZDOTDIR in any case. The last
// uses that note: without one, and with the folder still equal to HOME, ZDOTDIR is unset;
// otherwise the person's value is exported.
std::vector<std::pair<std::string, std::string>> zsh_rc_files() {
  const std::string head = std::string(kHeader) + "# A tab's zsh reads these through ZDOTDIR; each runs the person's own.\n";
  std::string env = head + "[[ -n ${ZK_USER_ZDOTDIR-} ]] && __zk_rc_had_zdotdir=1\n" + zsh_pass_through(".zshenv");
  std::string login = head + zsh_pass_through(".zlogin") + kMergeFunction +
                      "__zk_path_merge \"${ZK_TAB_PATH_DIRS-}\"\n"
                      "unset -f __zk_path_merge\n"
                      "# ZDOTDIR goes back to the person's for the shells they start.\n"
                      "if [[ -n ${__zk_rc_had_zdotdir-} || $ZK_USER_ZDOTDIR != $HOME ]]; then\n"
                      "  export ZDOTDIR=$ZK_USER_ZDOTDIR\n"
                      "else\n"
                      "  unset ZDOTDIR\n"
                      "fi\n"
                      "unset ZK_USER_ZDOTDIR ZK_TAB_PATH_DIRS __zk_rc_ours __zk_rc_had_zdotdir\n";
  return {{".zshenv", env},
          {".zprofile", head + zsh_pass_through(".zprofile")},
          {".zshrc", head + zsh_pass_through(".zshrc")},
          {".zlogin", login}};
}

fs::path default_rc_root() {
  auto dot = fw::dot_dir();
  if (!dot) return {};
  return *dot / "shell";
}

ShellStart shell_start(const std::string& shell, const std::vector<std::string>& dirs, const fs::path& rc_root) {
  ShellStart plain{{"-l"}, {}};
  const std::string name = fs::path(shell).filename().string();
  const bool bash = name == "bash", zsh = name == "zsh";
  // Other shells would not understand these files, and without folders there is nothing to merge.
  if ((!bash && !zsh) || dirs.empty()) return plain;
  if (rc_root.empty()) {
    zlog::warn(kTarget, "tab start-up files: no home folder; the tab starts as a plain login shell");
    return plain;
  }
  // Holds the first failure: later writes are skipped once it is set, and the half-filled result
  // is dropped for the plain one at the end.
  fw::Status written = fw::ensure_private_dir(rc_root);
  ShellStart out;
  if (bash) {
    const fs::path rc = rc_root / "tab.bashrc";
    if (written) written = put(rc, bash_rc_text());
    // bash wants long options ahead of single-letter ones, and it ignores --rcfile in a login
    // shell, hence -i and no -l.
    out.args = {"--rcfile", rc.string(), "-i"};
  } else {
    const fs::path dir = rc_root / "zsh";
    if (written) written = fw::ensure_private_dir(dir);
    for (const auto& [file, text] : zsh_rc_files())
      if (written) written = put(dir / file, text);
    out.args = {"-l"};
    out.env.emplace_back("ZDOTDIR", dir.string());
    // Left out when unset or empty; the scripts then fall back to HOME.
    if (const char* own = std::getenv("ZDOTDIR"); own && *own) out.env.emplace_back(kUserZdotdirVar, own);
  }
  if (!written) {
    zlog::warn(kTarget, "tab start-up files could not be written ({}); the tab starts as a plain login shell",
               written.error());
    return plain;
  }
  out.env.emplace_back(kDirsVar, join(dirs));
  return out;
}

}  // namespace terminal
