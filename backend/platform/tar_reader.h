// A reader of gzip-compressed tar archives held in memory: ustar, GNU
// (long names and links, base-256 sizes) and PAX (per-entry records applied
// to the next entry). Unlike general-purpose archive libraries it reports
// every header type as it is (global PAX headers, contiguous and sparse files
// included) and lets the caller read whatever the decompressed stream holds
// after the archive's end, so that callers can refuse what they do not know.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace tar {

// Inflates a gzip stream (several members in a row are one stream).
class GzipStream {
 public:
  explicit GzipStream(std::string_view compressed);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  // Fills up to n bytes; fewer only at the end of the stream (0 there). A
  // damaged stream, header or trailer is an error.
  fw::Result<size_t> read(char* out, size_t n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct Entry {
  std::string path;      // after GNU long-name and PAX "path" records
  std::string linkpath;  // after GNU long-link and PAX "linkpath" records
  char type = '0';       // the header's type flag as written ('\0' stays '\0')
  uint64_t size = 0;     // bytes of data that follow the header
  uint32_t mode = 0;     // permission bits from the header
};

class Reader {
 public:
  explicit Reader(GzipStream& in) : in_(in) {}
  // The next entry, skipping whatever the caller left unread of the previous
  // one; none at the archive's end (a block of zeros). A bad checksum or a
  // stream that ends inside the archive is an error.
  fw::Result<std::optional<Entry>> next();
  // Reads up to n bytes of the current entry's data; 0 at its end.
  fw::Result<size_t> read(char* out, size_t n);
  // After next() answered none: up to `limit` bytes that follow the end
  // block in the decompressed stream (the rest of the end marker and any
  // record padding included).
  fw::Result<std::string> trailing(size_t limit);

 private:
  fw::Status read_exact(char* out, size_t n);
  fw::Status skip(uint64_t n);
  fw::Result<std::string> read_record_data(uint64_t size);
  GzipStream& in_;
  uint64_t left_ = 0;     // unread data bytes of the current entry
  uint64_t padding_ = 0;  // zero bytes after them up to the block boundary
  bool ended_ = false;
};

}  // namespace tar
