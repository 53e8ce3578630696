/*
 * Derives the application's folders from environment variables, with the password database as
 * fallback for the home; it only builds paths, creates nothing, and hands a failed home lookup on
 * to the caller.
 */
#include "framework/dirs.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace fw {

Result<std::filesystem::path> home_dir() {
  // An empty HOME counts as unset.
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return err("unable to determine the home directory");
}

Result<std::filesystem::path> app_data_dir() {
  // A relative value such as "data" is skipped like an unset one, giving the default under the
  // home.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/')
    return std::filesystem::path(x) / kIdentifier;
  auto home = home_dir();
  if (!home) return err(home.error());
  return *home / ".local" / "share" / kIdentifier;
}

Result<std::filesystem::path> app_log_dir() {
  auto d = app_data_dir();
  if (!d) return d;
  return *d / "logs";
}

std::filesystem::path dot_dir(const std::filesystem::path& home) { return home / ".zeb-korvane"; }

Result<std::filesystem::path> dot_dir() {
  auto home = home_dir();
  if (!home) return home;
  return dot_dir(*home);
}

}  // namespace fw
