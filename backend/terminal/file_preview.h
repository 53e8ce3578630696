// File preview: one set of path rules for every file the front end may look
// at (resolved against home or a base folder, canonicalised, kept away from
// secret folders and credential files, opened without following a final
// link, and checked again through the open descriptor), and the four
// preview operations built on them. Failures are Korean texts for the user.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"
#include "platform/process.h"
#include "terminal/file_preview_state.h"

namespace file_preview {

inline constexpr size_t kSampleBytes = 8192;
inline constexpr uint64_t kTextLimit = 2097152;
inline constexpr uint64_t kChunkLimit = 196608;
inline constexpr auto kGrantLifetime = std::chrono::seconds(600);
inline constexpr size_t kGrantCapacity = 128;
inline constexpr size_t kFdPathBuffer = 1024;
inline constexpr const char* kUrlPrefix = "zebview://localhost/";

// A file that passed the path rules: its canonical path, the descriptor
// opened on it, and the status read from that descriptor.
struct ValidatedFile {
  std::filesystem::path path;
  fw::Fd fd;
  struct stat st {};
};

struct PreviewText {
  std::string text;
  bool truncated = false;
  fw::Json to_json() const;
};

// How far a byte string is valid UTF-8, and why it stops: an invalid
// sequence, or a sequence that was still whole when the input ran out.
struct Utf8Check {
  bool ok = true;
  size_t valid_up_to = 0;
  bool cut_at_end = false;
};
Utf8Check check_utf8(std::string_view bytes);

// Component-wise prefix test ("/a/bc" is not inside "/a/b").
bool starts_with_path(const std::filesystem::path& path, const std::filesystem::path& prefix);

// Kind and MIME by the name's extension; none when the extension is unknown.
struct KindMime {
  const char* kind;
  const char* mime;
};
std::optional<KindMime> kind_by_name(std::string_view file_name);
// The ASCII-lowered extension of a file name (none for ".name", "name").
std::optional<std::string> lowered_extension(std::string_view file_name);
std::string ascii_lower(std::string_view s);

fw::Result<std::string> home();
fw::Status clean(std::string_view path);
fw::Status deny(const std::filesystem::path& candidate, const std::filesystem::path& base);
fw::Result<std::filesystem::path> resolve(std::string_view path, const std::optional<std::string>& base,
                                         const std::filesystem::path& home);
fw::Result<ValidatedFile> validated_at(std::string_view path, const std::optional<std::string>& base,
                                       const std::filesystem::path& home);
fw::Result<ValidatedFile> validated(std::string_view path, const std::optional<std::string>& base);
fw::Result<PreviewStat> stat_of(const std::filesystem::path& canonical, int fd, const struct stat& st);

// The operations behind the commands of the same names.
fw::Result<PreviewStat> preview_stat(std::string_view path, const std::optional<std::string>& cwd);
fw::Result<PreviewText> preview_text(std::string_view path);
fw::Result<fw::Json> preview_chunk(std::string_view path, uint64_t offset, uint64_t length);
// Returns the zebview URL of a fresh grant. `now` is the monotonic instant
// the grant's lifetime starts from.
fw::Result<std::string> preview_open(PreviewState& state, std::string_view path, Clock::time_point now = Clock::now());

// Reads up to `limit` bytes from `offset`; stops early only at the end of file.
fw::Result<std::string> read_at(int fd, uint64_t offset, uint64_t limit);

}  // namespace file_preview
