// Files dropped or pasted onto a terminal tab: stored in a private folder of
// the current user under the temporary directory, so that the agent in the
// tab can read them by path. The folder is pruned on every drop by age and
// by total size.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace drops {

inline constexpr size_t kMaxBase64 = 89'478'492;
inline constexpr size_t kMaxBytes = 64u << 20;
inline constexpr uint64_t kMaxFolderBytes = 1ull << 30;
inline constexpr int64_t kMaxAgeSeconds = 7 * 24 * 3600;

inline constexpr const char* kTooLarge = "파일이 너무 큽니다(최대 64MB)";
inline constexpr const char* kBadData = "잘못된 파일 데이터";
inline constexpr const char* kCannotCreateFolder = "임시 폴더를 만들 수 없습니다";
inline constexpr const char* kCannotCheckFolder = "임시 폴더를 확인할 수 없습니다";
inline constexpr const char* kUnsafeFolder = "임시 폴더가 안전하지 않습니다";
inline constexpr const char* kCannotOpenFolder = "임시 폴더를 안전하게 열 수 없습니다";
inline constexpr const char* kForeignOwner = "임시 폴더 소유자가 다릅니다";
inline constexpr const char* kCannotRestrict = "임시 폴더 권한을 제한할 수 없습니다";
inline constexpr const char* kCannotSave = "파일을 저장할 수 없습니다";
inline constexpr const char* kInterrupted = "파일 저장이 중단되었습니다";

// TMPDIR (else /tmp) joined with "zeb-korvane-drops-<effective uid>".
std::filesystem::path drop_folder();

// The stored form of a dropped file's name: its last path component with
// every character but letters, digits, "-", "." and "_" replaced by "_",
// without leading dots, long names cut to 60 characters plus their
// extension, "file" when nothing is left.
std::string sanitize_name(std::string_view name);

// Decodes and stores the file; the saved file's full path, or one of the
// texts above.
fw::Result<std::string> save_drop(std::string_view name, std::string_view base64);

// Registers `term_save_drop`.
void register_commands();

}  // namespace drops
