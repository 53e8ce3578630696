// The zebview URI scheme: serves the files that file_preview_open granted,
// like a small HTTP server with one resource per token — GET and HEAD,
// single byte ranges, at most 8 MiB of body per response, no caching, and a
// content security policy that sandboxes the served document. The file is
// read through the descriptor kept in the grant, never by path.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "framework/app.h"
#include "terminal/file_preview_state.h"

namespace zebview {

inline constexpr const char* kScheme = "zebview";
inline constexpr uint64_t kMaxBody = 8388608;

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
};

// Parses a Range header value against the current size; none when it is
// unparsable or unsatisfiable (both answer 416).
std::optional<ByteRange> parse_range(std::string_view value, uint64_t size);

// Answers one request on the calling thread. `now` is the monotonic instant
// grants are judged against.
fw::SchemeResponse respond(file_preview::PreviewState& state, const fw::SchemeRequest& request,
                           file_preview::Clock::time_point now = file_preview::Clock::now());

// Answers one request on a detached thread of its own, so a slow read never
// holds the web view's thread; the responder is called exactly once.
void serve(std::shared_ptr<file_preview::PreviewState> state, fw::SchemeRequest request,
           fw::SchemeResponder responder);

// The scheme handler the application registers: `serve` with the state.
fw::SchemeHandler handler(std::shared_ptr<file_preview::PreviewState> state);

}  // namespace zebview
