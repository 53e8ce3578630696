// Dot voices: the built-in voice table, each panel's chosen voice in
// dot-voices.json, the text-to-speech client and the speech command with its
// audio cache and daily character budget. Failures are bare machine words
// ("busy", "storage_write", ...) that the page maps to its own texts.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"

namespace fw {
class App;
}

namespace dot_voice {

namespace fs = std::filesystem;

struct Voice {
  const char* id;
  const char* name;
  const char* gender;
};

// The order matters: the automatic choice indexes it and the list shows it.
inline constexpr std::array<Voice, 7> VOICES = {{
    {"AW5wrnG1jVizOYY7R1Oo", "Female 1", "female"},
    {"sf8Bpb1IU97NI9BHSMRf", "Female 2", "female"},
    {"uyVNoMrnUku1dZyVEXwD", "Female 3", "female"},
    {"s07IwTCOrCDCaETjUVjx", "Male 1", "male"},
    {"4JJwo477JUAx3HV0T7n7", "Male 2", "male"},
    {"ibCGc01503OQd2R6i1n1", "Male 3", "male"},
    {"jB1Cifc2UQbq1gR3wnb0", "Male 4", "male"},
}};

inline constexpr const char* kModel = "eleven_v4";
inline constexpr uint64_t kDailyCap = 1'500;
inline constexpr size_t kMaxTextChars = 60;
inline constexpr uint64_t kAudioCap = 2'097'152;
inline constexpr uint64_t kUsageCap = 65'536;
inline constexpr uint64_t kCacheLimit = 41'943'040;

// Every read and write of dot-voices.json happens while this is held.
extern std::mutex STORE;

// Every result is the value or one error code.
template <class T>
using Res = fw::Result<T>;
using Status = fw::Status;

// ---- Storage helpers shared by the module --------------------------------

// The application data directory ("storage_read" when it cannot be named).
Res<fs::path> root();
// Success or "invalid_panel".
Status panel_ok(std::string_view panel_id);
// 32-bit FNV-1a of the UTF-8 bytes, and the row it picks (hash mod 7).
uint32_t fnv1a(std::string_view bytes);
size_t automatic_index(std::string_view panel_id);

// The whole file parsed as one JSON value with only space, tab, line feed and
// carriage return around it. A missing file gives `missing`; another read
// failure "storage_read"; bad JSON "storage_invalid".
Res<fw::Json> read_json(const fs::path& path, fw::Json missing);
// The assignments object: every value a string ("storage_invalid" otherwise).
Res<fw::Json> read_assignments(const fs::path& path);
// Owner-only temporary file, full sync, rename ("storage_write").
Status atomic_write(const fs::path& path, std::string_view bytes);
// Runs file work; a job that throws gives "internal".
template <class T>
Res<T> io(const std::function<Res<T>()>& job) {
  try {
    return job();
  } catch (...) {
    return fw::err("internal");
  }
}

// The voice that speaks for the panel: its assignment when that names a
// built-in voice, else the automatic one.
Res<std::string> resolve_voice(const fs::path& data_dir, std::string_view panel_id);

// The two commands' bodies without the origin guard.
Res<fw::Json> voice_list(const fs::path& data_dir);
Status voice_set(const fs::path& data_dir, std::string_view panel_id, const std::optional<std::string>& voice_id);

// ---- The text-to-speech service ---------------------------------------------

struct Subscription {
  uint64_t character_limit = 0;
  uint64_t character_count = 0;
};

// The service's origin (a test build may replace it with ZK_TEST_TTS_ORIGIN).
std::string service_origin();
// The header value for the key; "no_key" when it cannot be a header value.
Res<std::string> auth_header(std::string_view key);
Res<Subscription> parse_subscription(std::string_view bytes);
Res<Subscription> fetch_subscription(std::string_view key);
// The request body exactly as sent.
std::string synthesis_body(std::string_view text);
Res<std::string> synthesize(std::string_view key, std::string_view voice_id, std::string_view text);
const char* language_code(std::string_view text);

// ---- Speech -------------------------------------------------------------------

std::string normalize_text(std::string_view text);
size_t char_count(std::string_view text);
std::string cache_file_name(std::string_view voice_id, std::string_view text);
// floor((unix seconds + 9 h) / 1 day); day 0 before 1970.
uint64_t budget_day(int64_t unix_seconds);

struct Usage {
  uint64_t day = 0;
  uint64_t chars = 0;
};
Res<Usage> read_usage(const fs::path& path);
Status reserve_chars(const fs::path& path, uint64_t today, uint64_t n);
void refund_chars(const fs::path& path, uint64_t today, uint64_t n);
// Nothing on a miss.
Res<std::optional<std::string>> cached(const fs::path& path);
Status save_cached(const fs::path& file, std::string_view audio, const fs::path& data_dir);

// The speech command's body without the origin guard: Base64 MP3.
Res<std::string> speak(std::string_view panel_id, std::string_view text);

void register_commands();

}  // namespace dot_voice
