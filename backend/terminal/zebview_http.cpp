/*
 * Splits the text of a request head into method, target and header pairs, and looks headers up by
 * name. Parsing moves a view forward line by line and copies out the pieces it keeps, so the
 * result does not depend on the input buffer.
 */
#include "terminal/zebview_http.h"

namespace zebview {
namespace {

// Folds ASCII letters only, independent of the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim_blanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

bool same_header_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<RequestHead> parse_request_head(std::string_view text) {
  RequestHead h;
  auto line_end = text.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, line_end);
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
  auto sp2 = line.find(' ', sp1 + 1);
  // In "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is "/x". Two adjacent spaces
  // would mean an empty target and are refused.
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1 || !line.substr(sp2 + 1).starts_with("HTTP/1.")) return std::nullopt;
  h.method = std::string(line.substr(0, sp1));
  h.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  text.remove_prefix(line_end + 2);
  for (;;) {
    line_end = text.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    line = text.substr(0, line_end);
    text.remove_prefix(line_end + 2);
    // The blank line is the one way to succeed; text that runs out before it yields nothing.
    if (line.empty()) return h;
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    h.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
  }
}

const std::string* find_header(const RequestHead& head, std::string_view name) {
  for (const auto& [k, v] : head.headers)
    if (same_header_name(k, name)) return &v;
  return nullptr;
}

}  // namespace zebview
