// What a panel's Dot has seen its agent do: counts read line by line from the
// agent's transcript. One record per counted transcript; a panel's figures
// are the sum of its transcripts' records.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace dot_profile {

struct Tokens {
  uint64_t input = 0;
  uint64_t output = 0;
  uint64_t cache_write = 0;
  uint64_t cache_read = 0;
  bool operator==(const Tokens&) const = default;
};

struct DotStats {
  // Tool calls by category; a stored record may hold further keys, which are
  // kept and summed like the seven.
  std::map<std::string, uint64_t> tools;
  uint64_t end_turn = 0;
  uint64_t prompts = 0;
  uint64_t errors = 0;
  // Finished turns by hour of day at UTC+9.
  std::array<uint64_t, 24> hours{};
  std::optional<uint64_t> first_at;
  std::optional<uint64_t> last_at;
  bool pending = false;
  Tokens tokens;

  // Every category at 0, no times.
  static DotStats make_default();
  bool operator==(const DotStats&) const = default;
};

// The seven categories, in the order the classification tests them.
inline constexpr std::array<const char*, 7> kCategories = {"shell", "read", "edit", "web", "delegate", "data", "other"};

// The category of a tool name (one of kCategories).
const char* tool_category(std::string_view name);

// The usage value `key` when `usage` is an object and the value a
// non-negative integer; otherwise 0.
uint64_t token_field(const nlohmann::json& usage, std::string_view key);

// Counts one complete transcript line (without its line feed) into `stats`.
// `last_msg_id` is the transcript's last counted assistant message, read and
// replaced here. Lines that cannot be read count nothing.
void count_line(DotStats& stats, std::optional<std::string>& last_msg_id, std::string_view line);

// The long-user-line rule of count_line for a line too long to hold in
// memory: the line is fed in pieces, in order, without its line feed, and
// `finish` adds what count_line would have added for it (error flags of a
// user line that is not a sidechain; nothing for any other line).
class LongLineScan {
 public:
  void feed(std::string_view piece);
  void finish(DotStats& stats) const;

 private:
  void run_check(std::string_view w, size_t i);
  std::string tail_;  // the last bytes of the previous piece
  bool user_ = false;
  bool sidechain_ = false;
  uint64_t errors_ = 0;
  // The test of the value after an "is_error" key that the previous piece
  // left open: before the colon, after it, or k letters of "true" matched.
  enum class Check { None, BeforeColon, AfterColon, True } check_ = Check::None;
  size_t true_matched_ = 0;
};

// The sum of a panel's session records, with `pending` as given.
DotStats total(const std::vector<const DotStats*>& sessions, bool pending);

// The written form: keys in a fixed order, times as numbers or null.
fw::Json to_json(const DotStats& s);
// Reads a stored record; the reason when it breaks the stored form.
fw::Result<DotStats> stats_from_json(const nlohmann::json& v);

// Adds saturating at the largest 64-bit value.
constexpr uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace dot_profile
