// Gemini CLI in a terminal tab: the session it was resumed with, confirmed
// against its chat files, and its working folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "terminal/term_meta_record.h"

namespace term_meta {

// Some argument ends with "/gemini.js" or "/gemini".
bool argv_mentions_gemini(const std::vector<std::string>& argv);

// The session id after "-r", "--resume" or "--session-id" (36 characters,
// safe); the first such pair wins.
std::optional<std::string> gemini_resume_id(const std::vector<std::string>& argv);

// Whether a chat file under <home>/.gemini/tmp/*/chats names the session.
bool gemini_chat_confirms(const std::filesystem::path& home, const std::string& session_id);

// Nothing when the process's working folder cannot be read; otherwise a
// record of kind "gemini" whose sessionId is set only when a chat file
// confirms it.
std::optional<ForegroundAgent> gemini_session_of(uint32_t pid, const std::vector<std::string>& argv,
                                                 const std::filesystem::path& proc_root = "/proc");

}  // namespace term_meta
