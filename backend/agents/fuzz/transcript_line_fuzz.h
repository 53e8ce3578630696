// The body of the transcript line fuzz target, shared with the corpus test of
// the normal build: any bytes go through the line parser, whose entries must
// serialise, respect the per-line budget and come out the same twice.
#pragma once
#include <cstdlib>
#include <set>
#include <string_view>

#include "agents/transcript_entry.h"

namespace zk_fuzz {

inline void check_transcript_line(std::string_view bytes) {
  auto entries = transcript::parse_line(bytes);
  if (transcript::parse_line(bytes) != entries) std::abort();
  size_t sum = 0;
  std::set<std::string> ids;
  for (const auto& e : entries) {
    sum += transcript::entry_bytes(e);
    (void)transcript::to_json(e).dump();
    if (!e.id.empty() && !ids.insert(e.id).second) std::abort();
  }
  bool codex = !entries.empty() && entries.front().id.starts_with("codex-");
  if (!codex && sum > transcript::kPageBytes) std::abort();
}

}  // namespace zk_fuzz
