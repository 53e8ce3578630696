/*
 * Finds a file in the packed index by binary search, checks that its frame lies inside the blob
 * and decompresses it into a buffer of the size the index gives. An unknown path returns nullopt
 * without a log line, while a bad entry or frame is logged first. The provider for the generator's
 * table is built on the first call of embedded() and shared by later ones.
 */
#include "web_assets/embedded_assets.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "framework/log.h"

namespace web_assets {

// Written by the generator (the build's packed web front end).
extern const AssetEntry kEntries[];
extern const size_t kEntryCount;
extern const unsigned char* const kBlob;
extern const size_t kBlobSize;

EmbeddedAssets::EmbeddedAssets(std::span<const AssetEntry> entries, const unsigned char* blob, size_t blob_size)
    : entries_(entries), blob_(blob), blob_size_(blob_size) {}

std::optional<fw::Asset> EmbeddedAssets::get(const std::string& path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, const std::string& p) { return std::strcmp(e.path, p.c_str()) < 0; });
  if (it == entries_.end() || path != it->path) return std::nullopt;
  // The order matters: once offset is known to be within the blob, the subtraction cannot wrap,
  // whereas offset + size could overflow and pass.
  if (it->offset > blob_size_ || it->size > blob_size_ - it->offset) {
    zlog::error("zeb_korvane_desktop_lib::assets", "asset {} lies outside the packed blob", path);
    return std::nullopt;
  }
  fw::Asset out;
  out.mime = it->mime;
  out.bytes.resize(it->raw_size);
  size_t n = ZSTD_decompress(out.bytes.data(), out.bytes.size(), blob_ + it->offset, it->size);
  if (ZSTD_isError(n) || n != it->raw_size) {
    zlog::error("zeb_korvane_desktop_lib::assets", "asset {} does not decompress: {}", path,
                ZSTD_isError(n) ? ZSTD_getErrorName(n) : "size differs from the index");
    return std::nullopt;
  }
  return out;
}

std::shared_ptr<fw::AssetProvider> embedded() {
  static auto provider = std::make_shared<EmbeddedAssets>(std::span<const AssetEntry>(kEntries, kEntryCount), kBlob, kBlobSize);
  return provider;
}

}  // namespace web_assets
