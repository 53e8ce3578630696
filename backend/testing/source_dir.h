// Where tests and benchmarks find files of the source tree (fixtures, fuzz
// corpora, scripts): the folder ctest names in ZK_SOURCE_DIR, so a build
// folder moved away from its checkout still finds them; without it, the tree
// this header was compiled from.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace zk_test {

inline std::filesystem::path source_dir() {
  if (const char* dir = std::getenv("ZK_SOURCE_DIR"); dir && *dir) return dir;
  // <root>/backend/testing/source_dir.h
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// A path given from the top of the tree: source_path("backend/terminal/tests/fixtures").
inline std::filesystem::path source_path(std::string_view relative) { return source_dir() / relative; }

}  // namespace zk_test
