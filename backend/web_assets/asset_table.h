// The layout of the web front end packed into the executable: one blob of
// zstd frames and an index, sorted by path, that the generator writes as C++.
#pragma once
#include <cstddef>
#include <cstdint>

namespace web_assets {

struct AssetEntry {
  const char* path;  // relative to the web build, '/' separated, no leading '/'
  const char* mime;
  uint64_t offset;   // of the zstd frame in the blob
  uint64_t size;     // compressed size
  uint64_t raw_size;
};

}  // namespace web_assets
