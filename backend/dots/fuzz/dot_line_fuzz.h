// One fuzz input for the Dots line counter, its incremental scan and its
// store, shared by the libFuzzer target and the corpus test of the normal
// build. An input is a header and a transcript:
//   byte 0   the longest line a scan holds (1 to 4,081 bytes), so that short
//            inputs reach the path that passes over lines too long to hold
//   byte 1   the size of each read (1 to 8,129 bytes), so that lines, CR LF
//            pairs and UTF-8 sequences span reads
//   byte 2   a clock that runs out on every n-th look (0 or 1: never), so
//            that scans stop half-way and go on in the next call
//   byte 3   the number of cuts (its value modulo 8), then two bytes for
//            each: where the file is grown, as a fraction of the transcript
//   the rest the transcript
// The transcript is scanned whole with the product's limits and with the
// chosen ones, and again while the file grows piece by piece, each piece
// scanned until its scan finishes. Every scan stops after the last line feed
// it has; the growing file counts what the whole one counts under the same
// limits, and what the product's limits count when no line is longer than
// the chosen ones. The counted session must survive the store's text, and
// the input read as a store file must write back to what it read. Returns ""
// when every property held, otherwise what broke.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dots/dot_store.h"
#include "framework/tests/scratch_dir.h"

namespace dot_profile::fuzz {

inline constexpr size_t kHeaderBytes = 4;
inline constexpr size_t kMaxCuts = 7;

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

// Where the complete lines of `text` end: just after its last line feed.
inline uint64_t complete_part(std::string_view text) {
  const size_t last_lf = text.rfind('\n');
  return last_lf == std::string_view::npos ? 0 : last_lf + 1;
}

// The longest complete line, its line feed included.
inline size_t longest_line(std::string_view text) {
  size_t longest = 0;
  for (size_t start = 0, lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1)
    longest = std::max(longest, lf + 1 - start);
  return longest;
}

// Scans until the scan says it is done, on a clock that runs out on every
// `every`-th look (never when `every` is below 2). Between two run-outs at
// least one look passes, and each passed look reads a line or a buffer, so
// the calls make progress; "" when they finished, otherwise what broke.
inline std::string scan_to_end(Session& s, const std::filesystem::path& path, const ScanLimits& limits,
                               unsigned every, size_t size) {
  unsigned looks = 0;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::hours(1);
  auto clock = [&] {
    ++looks;
    return every >= 2 && looks % every == 0 ? deadline : start;
  };
  // A call that runs out makes progress before its next run-out: a bound
  // well above the number of lines and reads.
  const size_t max_calls = 2 * (size + 2) * std::max(every, 2u);
  for (size_t calls = 0; scan_session(s, path, deadline, clock, limits); ++calls) {
    if (every < 2) return "a scan without a deadline stopped early";
    if (calls > max_calls) return "scans that run out of time make no progress";
  }
  return "";
}

inline std::string fuzz_one(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return "";
  ScanLimits chosen;
  chosen.max_line = 1 + size_t{data[0]} * 16;
  chosen.read_buffer = 1 + size_t{data[1]} * data[1] / 8;
  const unsigned every = data[2];
  const size_t cut_count = std::min<size_t>(data[3] % 8, (size - kHeaderBytes) / 2);
  const uint8_t* cut_bytes = data + kHeaderBytes;
  const std::string_view text(reinterpret_cast<const char*>(cut_bytes + 2 * cut_count),
                              size - kHeaderBytes - 2 * cut_count);
  std::vector<size_t> cuts;
  for (size_t i = 0; i < cut_count; ++i)
    cuts.push_back(text.size() * (cut_bytes[2 * i] | cut_bytes[2 * i + 1] << 8) / 0xFFFF);
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(text.size());

  const auto dir = scratch_dir();
  if (dir.empty()) return "no scratch folder could be made";
  const auto whole_path = dir / "whole.jsonl", parts_path = dir / "parts.jsonl", store_path = dir / "store.json";
  const auto forever = Clock::time_point::max();

  // Each file is new for this input: a fresh file, and a fresh session, so
  // that nothing of the previous input is carried over.
  std::filesystem::remove(whole_path);
  std::filesystem::remove(parts_path);
  if (!put(whole_path, text, false)) return "";
  const uint64_t complete = complete_part(text);
  // The product's limits; a read larger than the file reads it as the
  // product's does, without setting up a quarter of a megabyte per input.
  ScanLimits product;
  product.read_buffer = std::min(kReadBuffer, text.size() + 1);
  Session whole;
  if (scan_session(whole, whole_path, forever, Clock::now, product))
    return "a whole scan without a deadline stopped early";
  if (whole.offset != complete) return "the scan did not stop after the last line feed";
  Session capped;
  if (scan_session(capped, whole_path, forever, Clock::now, chosen))
    return "a whole scan with small limits stopped early";
  if (capped.offset != complete) return "a scan with small limits did not stop after the last line feed";
  if (longest_line(text) <= chosen.max_line && !(capped.stats == whole.stats && capped.last_msg_id == whole.last_msg_id))
    return "small reads counted otherwise than large ones";

  if (!put(parts_path, "", false)) return "";
  Session parts;
  size_t written = 0;
  for (size_t cut : cuts) {
    if (cut > written) {
      if (!put(parts_path, text.substr(written, cut - written), true)) return "";
      written = cut;
    }
    if (auto broke = scan_to_end(parts, parts_path, chosen, every, written); !broke.empty()) return broke;
    if (parts.offset != complete_part(text.substr(0, written)))
      return "a scan of a growing file did not stop after its last line feed";
  }
  if (!(parts.stats == capped.stats)) return "a growing file counted otherwise than the whole one";
  if (parts.last_msg_id != capped.last_msg_id) return "a growing file kept another last message";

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
