// The web front end compiled into the executable, served by path.
#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "framework/app.h"
#include "web_assets/asset_table.h"

namespace web_assets {

// An asset provider over a packed table. Files are decompressed on every
// request: the page asks for each file about once, and keeping the raw bytes
// would double the memory the front end takes.
class EmbeddedAssets : public fw::AssetProvider {
 public:
  // `entries` sorted by path (byte order); `blob` holds every frame.
  EmbeddedAssets(std::span<const AssetEntry> entries, const unsigned char* blob, size_t blob_size);
  std::optional<fw::Asset> get(const std::string& path) const override;
  size_t size() const { return entries_.size(); }

 private:
  std::span<const AssetEntry> entries_;
  const unsigned char* blob_;
  size_t blob_size_;
};

// The table linked into this executable.
std::shared_ptr<fw::AssetProvider> embedded();

}  // namespace web_assets
