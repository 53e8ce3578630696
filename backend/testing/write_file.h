// Writes a test's input file whole, creating its folders.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

namespace zk_test {

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace zk_test
