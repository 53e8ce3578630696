// One fuzz input for the hot-update bundle readers, shared by the libFuzzer
// target and the corpus test of the normal build. The first byte picks the
// reader: 0 the manifest parser, 1 the tar reader (the rest is compressed
// here first, so that mutations reach the tar layer), 2 the gzip stream as
// given. Returns "" when every property held, otherwise what broke.
#pragma once
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/hot_store.h"
#include "platform/tar_reader.h"

namespace hot_update {

inline std::string fuzz_gzip(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string fuzz_archive(std::string_view gz) {
  tar::GzipStream stream(gz);
  tar::Reader reader(stream);
  char buf[8192];
  for (int n = 0; n < 4096; ++n) {
    auto e = reader.next();
    if (!e) return "";
    if (!*e) break;
    (void)safe_relative((*e)->path);
    uint64_t got = 0;
    while (true) {
      auto r = reader.read(buf, sizeof buf);
      if (!r) return "";
      if (*r == 0) break;
      got += *r;
    }
    const char t = (*e)->type;
    const bool dataless = t == '1' || t == '2' || t == '3' || t == '4' || t == '5' || t == '6';
    if (got != (dataless ? 0 : (*e)->size)) return "entry data differs from its declared size";
  }
  auto rest = reader.trailing((1u << 20) + 1);
  if (rest && rest->size() > (1u << 20) + 1) return "trailing read past its limit";
  return "";
}

inline std::string fuzz_one(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto m = parse_manifest(rest);
      if (m && m->version.empty() && rest.find("\"version\"") == std::string_view::npos)
        return "a manifest without a version key was accepted";
      return "";
    }
    case 1:
      return fuzz_archive(fuzz_gzip(rest));
    default:
      return fuzz_archive(rest);
  }
}

}  // namespace hot_update
