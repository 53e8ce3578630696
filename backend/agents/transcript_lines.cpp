// Cutting read bytes into complete lines, kept apart from the paging: the
// Dots line counter needs nothing else of it.
#include "agents/transcript_paging.h"

namespace transcript {

std::vector<Line> complete_lines(std::string_view bytes, uint64_t base, bool drop_first) {
  std::vector<Line> out;
  size_t pos = 0;
  if (drop_first) {
    size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) return out;
    pos = nl + 1;
  }
  for (;;) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) break;
    out.push_back(Line{base + pos, bytes.substr(pos, nl - pos)});
    pos = nl + 1;
  }
  return out;
}

}  // namespace transcript
