/*
 * Builds a record for a Gemini process from its arguments, working folder and chat files.
 * gemini_session_of takes a session id from the arguments as a candidate only;
 * gemini_chat_confirms must find a chat file holding the same id before it enters the record. The
 * folder listings and file reads on that way are bounded.
 */
#include "terminal/term_meta_gemini.h"

#include <cstdlib>
#include <system_error>

#include "platform/open_files.h"
#include "terminal/term_meta_context.h"
#include "terminal/term_meta_filters.h"
#include "terminal/term_meta_lines.h"
#include "terminal/term_meta_text.h"

namespace fs = std::filesystem;

namespace term_meta {
namespace {

constexpr size_t kListLimit = 512;
constexpr uint64_t kChatLimit = 4'194'304;

bool ends_with(std::string_view s, std::string_view e) { return s.size() >= e.size() && s.substr(s.size() - e.size()) == e; }

// At most the first 512 entries, in the order the folder gives them.
std::vector<fs::path> list_some(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return out;
  size_t seen = 0;
  for (; it != end && seen < kListLimit; it.increment(ec), ++seen) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

// Gives nothing for an empty file or a blank first line. A line cut at the limit comes back
// incomplete and then fails to parse in gemini_chat_confirms.
std::optional<std::string> first_line(const fs::path& path) {
  Fd fd = Fd::open_read(path);
  if (!fd.ok()) return std::nullopt;
  LineReader r(fd.get(), UINT64_MAX, 8192);
  std::string line;
  if (r.read_until_newline(line, kChatLimit) <= 0) return std::nullopt;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::nullopt;
  return lossy_utf8(line);
}

}  // namespace

bool argv_mentions_gemini(const std::vector<std::string>& argv) {
  for (const auto& a : argv)
    if (ends_with(a, "/gemini.js") || ends_with(a, "/gemini")) return true;
  return false;
}

std::optional<std::string> gemini_resume_id(const std::vector<std::string>& argv) {
  // A flag as the last argument has no value to take, and a refused value does not end the search.
  for (size_t i = 0; i + 1 < argv.size(); ++i) {
    const std::string& flag = argv[i];
    const std::string& value = argv[i + 1];
    if ((flag == "-r" || flag == "--resume" || flag == "--session-id") && value.size() == 36 && is_safe_session_id(value))
      return value;
  }
  return std::nullopt;
}

bool gemini_chat_confirms(const fs::path& home, const std::string& id) {
  // Only files with the id's first 8 characters in their name are opened; ids can share those, so
  // the full sessionId inside decides.
  std::string prefix = id.substr(0, 8);
  for (const auto& project : list_some(home / ".gemini" / "tmp")) {
    for (const auto& file : list_some(project / "chats")) {
      std::string name = lossy_utf8(file.filename().native());
      if (name.size() < 5 || name.find(prefix) == std::string::npos) continue;
      std::optional<std::string> text;
      // A .jsonl file is judged by its first line, while a .json file is one document: over 4 MiB
      // its start is cut off and it no longer parses.
      if (ends_with(name, ".jsonl")) text = first_line(file);
      else if (ends_with(name, ".json")) text = read_tail(file, kChatLimit);
      else continue;
      if (!text) continue;
      fw::Json v = fw::Json::parse(*text, nullptr, false);
      if (v.is_object() && v.contains("sessionId") && v["sessionId"] == id) return true;
    }
  }
  return false;
}

std::optional<ForegroundAgent> gemini_session_of(uint32_t pid, const std::vector<std::string>& argv, const fs::path& proc_root) {
  auto candidate = gemini_resume_id(argv);
  auto cwd = platform::process_cwd(pid, proc_root);
  if (!cwd.ok()) return std::nullopt;
  std::error_code ec;
  std::string dir = lossy_utf8(*cwd);
  // A folder that is gone gives no record at all, not one without a cwd.
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  ForegroundAgent a;
  a.kind = "gemini";
  a.cwd = dir;
  const char* home = std::getenv("HOME");
  // Without HOME or a confirming file, the record goes out with no session id. `home` is tested
  // first, so a null pointer never becomes a path.
  if (candidate && home && gemini_chat_confirms(home, *candidate)) a.session_id = candidate;
  return a;
}

}  // namespace term_meta
