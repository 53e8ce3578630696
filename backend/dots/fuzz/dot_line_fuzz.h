// One fuzz input for the Dots line counter, its incremental scan and its
// store, shared by the libFuzzer target and the corpus test of the normal
// build. The input after its first byte is a transcript: scanned whole, and
// again in two calls with the file grown in between at the point the first
// byte picks; both must count the same and stop after the last line feed.
// The counted session must survive the store's text, and the input read as a
// store file must write back to what it read. Returns "" when every property
// held, otherwise what broke.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "dots/dot_store.h"
#include "framework/tests/scratch_dir.h"

namespace dot_profile::fuzz {

// A private folder for the transcript and store files of the runs.
inline const std::filesystem::path& scratch_dir() {
  static const zk_test::ScratchDir dir("zk-dot-fuzz");
  return dir.path();
}

inline bool put(const std::filesystem::path& path, std::string_view bytes, bool append) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

inline std::string fuzz_one(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = text.size() * data[0] / 255;
  const auto dir = scratch_dir();
  if (dir.empty()) return "no scratch folder could be made";
  const auto whole_path = dir / "whole.jsonl", parts_path = dir / "parts.jsonl", store_path = dir / "store.json";
  const auto forever = Clock::time_point::max();

  // Each file is new for this input: a fresh file, and a fresh session, so
  // that nothing of the previous input is carried over.
  std::filesystem::remove(whole_path);
  std::filesystem::remove(parts_path);
  if (!put(whole_path, text, false)) return "";
  Session whole;
  if (scan_session(whole, whole_path, forever)) return "a whole scan without a deadline stopped early";
  const size_t last_lf = text.rfind('\n');
  const uint64_t complete = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  if (whole.offset != complete) return "the scan did not stop after the last line feed";

  if (!put(parts_path, text.substr(0, cut), false)) return "";
  Session parts;
  if (scan_session(parts, parts_path, forever)) return "a first scan without a deadline stopped early";
  if (!put(parts_path, text.substr(cut), true)) return "";
  if (scan_session(parts, parts_path, forever)) return "a second scan without a deadline stopped early";
  if (parts.offset != whole.offset) return "two scans stopped elsewhere than one";
  if (!(parts.stats == whole.stats)) return "two scans counted otherwise than one";
  if (parts.last_msg_id != whole.last_msg_id) return "two scans kept another last message";

  // The counted session through the store's text.
  Store store;
  whole.path = "whole.jsonl";
  store.panels["p1"].sessions["s1"] = whole;
  if (!put(store_path, store_text(store), false)) return "";
  if (!(load_store(store_path) == store)) return "a written session does not read back";

  // The input as a store file: what reads, writes back to itself.
  if (!put(store_path, text, false)) return "";
  const Store read = load_store(store_path);
  const std::string again = store_text(read);
  if (!put(store_path, again, false)) return "";
  if (store_text(load_store(store_path)) != again) return "a read store does not write back the same";
  return "";
}

}  // namespace dot_profile::fuzz
