// pack_assets <web build folder> <blob out> <source out> [zstd level [page left out ...]]
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pack.h"

namespace {

// Always rewritten (a fresh time stamp tells the build the step is done).
bool write_file(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <web build folder> <blob out> <source out> [level]\n", argv[0]);
    return 2;
  }
  int level = argc > 4 ? std::stoi(argv[4]) : 12;
  std::vector<std::string> left_out(argv + (argc > 5 ? 5 : argc), argv + argc);
  auto packed = pack_assets::pack_dir(argv[1], level, left_out);
  if (!packed) {
    std::fprintf(stderr, "pack_assets: %s\n", packed.error().c_str());
    return 1;
  }
  auto src = pack_assets::render_source(packed.value(), argv[2]);
  if (!src) {
    std::fprintf(stderr, "pack_assets: %s\n", src.error().c_str());
    return 1;
  }
  if (!write_file(argv[2], packed.value().blob) || !write_file(argv[3], src.value())) {
    std::fprintf(stderr, "pack_assets: cannot write the outputs\n");
    return 1;
  }
  return 0;
}
