// Packs a folder of the web build into one blob of zstd frames and an index,
// and writes both as a source file that embeds the blob with `.incbin`.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/result.h"

namespace pack_assets {

struct Entry {
  std::string path;  // '/' separated, relative, no leading '/'
  std::string mime;
  uint64_t offset = 0, size = 0, raw_size = 0;
};

struct Packed {
  std::string blob;
  std::vector<Entry> entries;  // sorted by path (byte order)
};

// The content type served for a file name.
std::string mime_for(const std::string& path);

// Every regular file under `dir`; a missing or empty folder gives one
// placeholder page at index.html, so a back end built before the front end
// still starts and says why it shows nothing. The pages named in `left_out`
// (a route's "<name>.html", "<name>.txt" and its "<name>/" folder) are not
// packed: pages that only the test build may serve.
fw::Result<Packed> pack_dir(const std::filesystem::path& dir, int level, const std::vector<std::string>& left_out = {});

// True when the file at `rel` (relative, '/' separated) belongs to a page named in `left_out`.
bool is_left_out(const std::string& rel, const std::vector<std::string>& left_out);

// The C++ source: the index table and the blob pulled in from `blob_path`.
fw::Result<std::string> render_source(const Packed& packed, const std::filesystem::path& blob_path);

}  // namespace pack_assets
