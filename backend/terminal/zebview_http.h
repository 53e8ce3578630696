// The head of an HTTP/1.x request as the loopback media server reads it: the
// request line and the header lines. Bytes come from any local process, so
// the reader takes nothing for granted and never reads past `text`.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zebview {

struct RequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // values without surrounding blanks
};

// `text` runs up to and including the blank line ("\r\n\r\n"). None when the
// request line is not "METHOD SP target SP HTTP/1.x" or a header line has no
// name or no colon.
std::optional<RequestHead> parse_request_head(std::string_view text);

// The first header of that name, compared without regard to ASCII case.
const std::string* find_header(const RequestHead& head, std::string_view name);

bool same_header_name(std::string_view a, std::string_view b);

}  // namespace zebview
