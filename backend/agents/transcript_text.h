// Small text helpers of the transcript reader: clipping by characters or
// bytes (never inside a character), reminder and wrapper detection, and the
// few shapes of text the chat view treats specially.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/transcript_questions.h"

namespace transcript {

// More than `max` bytes: at most `max` bytes with "…" at the cut end (the
// front kept, or with from_end the back), cut at a character boundary.
// Returns the text and whether it was clipped.
std::pair<std::string, bool> clip_bytes(std::string_view text, size_t max, bool from_end);
// More than 80 characters: "…" and the last 80.
std::string clip_tail(std::string_view text);
// The text starts, after leading white space, with one of the wrappers that
// the agent puts around command, shell and hook output.
bool is_wrapper(std::string_view text);
// The person's own input of a prompt that carries our context header in
// front of it; otherwise the text unchanged.
std::string original_input(std::string_view text);
// An absolute path of a picture or a video, without white space.
bool is_media_path(std::string_view text);
// The texts of a message content: a string, or the "text" of each text block.
std::vector<std::string> text_blocks(const SortedJson* content);

// Unicode White_Space trimming.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Up to the first line feed.
std::string_view first_line(std::string_view text);

}  // namespace transcript
