// Paths of the setup tests' fixture scripts.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zk_test {

inline std::filesystem::path setup_fixture(const std::string& name) {
  if (const char* src = std::getenv("ZK_SOURCE_DIR"))
    return std::filesystem::path(src) / "backend/setup/tests/fixtures" / name;
  return std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
}

// Writes a .tar.gz from a JSON list of entries (see fixtures/make_tar.py).
inline bool make_tar(const std::filesystem::path& out, const std::string& json) {
  std::string quoted;
  for (char c : json) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  std::string cmd = "python3 '" + setup_fixture("make_tar.py").string() + "' '" + out.string() + "' '" + quoted + "'";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace zk_test
