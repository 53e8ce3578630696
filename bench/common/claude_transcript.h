// Lines of a Claude Code transcript as a long session writes them, for the
// benches that read such files: prompts, answers, thinking, tool calls and
// their results, hook records, and one line in ten left to the caller (the
// queue records, whose pattern is what each bench is about).
#pragma once
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "framework/json.h"

namespace zk_bench {

// At least `bytes` of words, Korean among them.
inline std::string words(std::mt19937& rng, size_t bytes) {
  static const char* w[] = {"the", "file", "function", "returns", "한국어", "build", "test", "error", "value", "lock", "page"};
  std::string s;
  while (s.size() < bytes) s += std::string(w[rng() % 11]) + " ";
  return s;
}

// Line `n` of session `sid`; `tenth_line` makes the caller's slot.
inline std::string claude_line(std::mt19937& rng, uint64_t n, const std::string& sid,
                               const std::function<fw::Json()>& tenth_line) {
  using fw::Json;
  Json j;
  switch (rng() % 10) {
    case 0:
      j = {{"type", "user"}, {"message", {{"role", "user"}, {"content", words(rng, 100 + rng() % 400)}}}};
      break;
    case 1:
    case 2:
      j = {{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", words(rng, 200 + rng() % 2000)}}})}}}};
      break;
    case 3:
      j = {{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "thinking"}, {"thinking", words(rng, 500 + rng() % 3000)}}})}}}};
      break;
    case 4:
    case 5:
      j = {{"type", "assistant"},
           {"message", {{"content", Json::array({{{"type", "tool_use"}, {"id", "toolu_" + std::to_string(n)}, {"name", "Bash"},
                                                   {"input", {{"command", "ls -la /work/" + std::to_string(n)}, {"description", "List"}}}}})}}}};
      break;
    case 6:
    case 7:
      j = {{"type", "user"},
           {"message", {{"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_" + std::to_string(n - 1)},
                                                   {"content", words(rng, 300 + rng() % 20000)}}})}}}};
      break;
    case 8:
      j = {{"type", "system"}, {"subtype", "stop_hook_summary"}, {"hookInfos", Json::array({{{"command", "true"}}})}, {"stopReason", ""}};
      break;
    default:
      j = tenth_line();
      break;
  }
  j["uuid"] = "u-" + std::to_string(n);
  j["timestamp"] = "2025-01-01T00:00:00.000Z";
  j["sessionId"] = sid;
  j["cwd"] = "/work";
  return j.dump() + "\n";
}

}  // namespace zk_bench
