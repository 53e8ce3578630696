// How a tab starts the person's shell so that the application's bin folders
// are on its PATH once the login profile has run. A login shell's profile
// sets PATH afresh (Debian's /etc/profile does), so whatever the tab's
// environment carried is gone by the first prompt: the folders must be added
// after the profile, not before.
//
// bash: started as an interactive shell with our start-up file, which reads
// what a login shell reads (/etc/profile, then the first of ~/.bash_profile,
// ~/.bash_login, ~/.profile) and then merges the folders into PATH.
// zsh: a login shell whose ZDOTDIR points at our start-up files; each reads
// the person's own file of that name, and the last one (.zlogin) merges the
// folders and gives ZDOTDIR back.
// Any other shell: a plain login shell, as before.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace terminal {

struct ShellStart {
  std::vector<std::string> args;
  // Variables to set in the shell's environment (names the start-up files
  // read and then remove).
  std::vector<std::pair<std::string, std::string>> env;
};

// The folders every tab gets on PATH: ~/.local/bin and ~/.aikorvane/node/bin,
// whether they exist yet or not, so that a CLI the set-up installs later is
// found in a tab that is already open. Empty without HOME.
std::vector<std::string> tab_path_dirs();

// The arguments and variables for `shell`. The start-up files live under
// `rc_root` (written when missing or different); when they cannot be written
// the shell starts as a plain login shell and the reason is logged.
ShellStart shell_start(const std::string& shell, const std::vector<std::string>& dirs,
                       const std::filesystem::path& rc_root);

// Where the start-up files go: ~/.zeb-korvane/shell.
std::filesystem::path default_rc_root();

// The start-up files' texts (exposed for tests).
std::string bash_rc_text();
std::vector<std::pair<std::string, std::string>> zsh_rc_files();

}  // namespace terminal
