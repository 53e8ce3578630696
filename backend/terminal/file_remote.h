// The phone's read access to text files inside a terminal tab's folder:
// stricter than the desktop preview. The tab folder must be a narrow project
// folder under home, the file must lie inside it and be a known text format,
// secret-looking names and folders are refused, and so is content holding a
// private key. One window of the text is answered at a time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"

namespace file_preview {

inline constexpr uint64_t kRemoteTextLimit = 524288;
inline constexpr uint64_t kRemoteWindowLimit = 196608;

// A name that usually holds secrets; `lowered` is already ASCII-lowered.
bool remote_denied_name(std::string_view lowered);

// The reply {name, size, total, truncated, offset, data}.
fw::Result<fw::Json> remote_text(std::string_view path, const std::optional<std::string>& cwd, uint64_t offset,
                                 uint64_t length);

}  // namespace file_preview
