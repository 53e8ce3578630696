// The origin guard of the command edge: the application's commands are for
// its own content only. The command edge applies it to every row marked
// local-only (run::Origin::Local) before the body runs.
#pragma once
#include <string_view>

#include "framework/ipc.h"
#include "framework/result.h"

namespace terminal {

inline constexpr const char* kContentScheme = "zk";
inline constexpr const char* kAssetScheme = "zkasset";
inline constexpr const char* kLocalHostName = "zk.localhost";
inline constexpr const char* kBlockedText = "blocked: terminal is available to the local app bundle only";

// True when the URL shows local content: our content or asset scheme with any
// host, or http(s) on exactly "localhost", "127.0.0.1" or our local host name.
bool is_local_origin(std::string_view url);

// Nothing when the calling view shows local content, else its failure text.
fw::Status assert_local(const fw::Webview& view);

}  // namespace terminal
