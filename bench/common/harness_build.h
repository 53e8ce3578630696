// The build a harness bench measures: named by ZK_BINARY_DIR (a test build
// folder holding bin/zebk-ipc), never guessed from the current folder, where
// another build or none would be measured without a word.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace zk_bench {

// Exits with a message unless ZK_BINARY_DIR names a folder with bin/zebk-ipc.
inline void require_harness_build() {
  const char* build = std::getenv("ZK_BINARY_DIR");
  if (!build || !*build || !std::filesystem::exists(std::filesystem::path(build) / "bin" / "zebk-ipc")) {
    std::fprintf(stderr, "set ZK_BINARY_DIR to a test build folder (one holding bin/zebk-ipc)\n");
    std::exit(2);
  }
}

}  // namespace zk_bench
