// The PATH every child process runs with: the one the user's login shell
// builds from the user's own profile, followed by the product-managed bin
// folders. The login shell is asked once per process (it may take seconds);
// the managed folders are looked at on every call.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace env_path {

// The user's login shell: $SHELL when set, non-empty and valid UTF-8, else the
// shell of the password database entry, else "/bin/sh". Terminal tabs start
// the same shell.
std::string login_shell();

// The PATH for every child: the cached base PATH with the managed folders
// that exist now merged in. Never fails. The first call may block for the
// length of the probe (up to its deadline plus the kill), so call `warm` at
// start-up.
std::string user_path();

// The same PATH once the probe has answered; nothing while it still runs.
// For callers that must not wait for the user's profile.
std::optional<std::string> user_path_if_ready();

// Starts filling the cached base PATH on a background thread, so that later
// callers (the UI thread among them) find it ready. Returns at once.
void warm();

// The PATH for jobs started without this application (the hub's launch
// description): from a login shell with a minimal environment, without
// temporary and agent-runtime folders. Computed once. Never fails.
std::string launcher_free_path();

// Runs the login-shell probe once; nothing when it fails (each failure is
// logged at warn level). clean = true starts the shell with a minimal
// environment instead of this process's.
std::optional<std::string> login_shell_path_with(bool clean);

// The managed bin folders that exist now, in order: ~/.local/bin, then
// ~/.aikorvane/node/bin. Empty when HOME is unset or not valid UTF-8.
std::vector<std::string> managed_dirs();

// Puts each folder that `base` does not already hold (exact piece
// comparison, so "/x/" does not count as "/x"), in order and once, just ahead
// of the first system folder (`is_system_dir`), or at the end when there is
// none. The folders `base` holds keep their places. A tab's shell does the
// same after its login profile has run (terminal/tab_rc), so both agree.
std::string merge_managed_dirs(std::string_view base, const std::vector<std::string>& dirs);

// /bin, /sbin, /usr and what lies under it, /snap/...
bool is_system_dir(std::string_view dir);

// Pieces of the above, uncached; exposed for tests.
namespace detail {
// The text after the last NUL byte of the probe's output, decoded as UTF-8
// (invalid sequences replaced) and trimmed; nothing when there is no NUL or
// only white space follows it.
std::optional<std::string> parse_probe_output(std::string_view out);
// The fixed fallback list used when the probe gives nothing.
std::string fallback_path();
// The login-shell PATH, or the fallback.
std::string compute_base_path();
// Drops relative, temporary and agent-runtime folders and repeats; strips
// trailing "/".
std::string launcher_filter(std::string_view path);
// The launcher-free PATH (its fallback fills the cached base PATH).
std::string compute_launcher_free_path();
}  // namespace detail

}  // namespace env_path
