// Provisional: replaced by the full word filter.
#include "remote/sanitize.h"

namespace phone_push {

std::string sanitize(std::string_view text, size_t limit) {
  auto nl = text.find('\n');
  std::string line(text.substr(0, nl));
  if (line.size() > limit) line.resize(limit);
  return line;
}

}  // namespace phone_push
