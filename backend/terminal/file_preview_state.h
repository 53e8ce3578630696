// The grants of files that the zebview scheme may serve: one map shared by
// the command registry (file_preview_open adds grants) and the scheme
// handler (requests read them).
//
// Locks: the map's lock and a granted file's lock are never held together.
// The map's lock is held only to purge, look up, insert and copy; a file's
// lock is held around one status read, seek and read.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "framework/json.h"
#include "framework/lock.h"
#include "platform/process.h"

namespace file_preview {

// What a probe says about a file.
struct PreviewStat {
  std::string path;  // canonical, UTF-8
  std::string name;  // last component, invalid UTF-8 replaced
  std::string kind;  // text, markdown, image, video, audio, pdf, binary
  std::string mime;
  uint64_t size = 0;
  uint64_t mtime_ms = 0;  // 0 when unknown or before the epoch

  fw::Json to_json() const;
};

using Clock = std::chrono::steady_clock;
using SharedFile = fw::Mutex<fw::Fd>;

// One opened previewable file. The descriptor is the one that was validated,
// so the scheme serves exactly that file even if its path changes later.
struct Grant {
  PreviewStat stat;
  Clock::time_point expires;
  std::shared_ptr<SharedFile> file;
};

inline constexpr const char* kStatePoisoned = "미리보기 상태 오류";

struct PreviewState {
  fw::Mutex<std::unordered_map<std::string, Grant>> grants;
};

// Drops every grant whose expiry is not later than `now`. Caller holds the lock.
void purge_expired(std::unordered_map<std::string, Grant>& grants, Clock::time_point now);

}  // namespace file_preview
