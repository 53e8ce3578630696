// libFuzzer target for the loopback media server's request reader (clang
// -fsanitize=fuzzer): any bytes; a head that comes back holds what the reader
// promises.
#include <cstdlib>
#include <string_view>

#include "terminal/zebview_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto head = zebview::parse_request_head(text);
  if (!head) return 0;
  if (head->method.empty() || head->method.find(' ') != std::string::npos || head->target.empty() ||
      head->target.find(' ') != std::string::npos)
    std::abort();
  for (const auto& [name, value] : head->headers) {
    if (name.empty() || name.find(':') != std::string::npos || name.find("\r\n") != std::string::npos) std::abort();
    if (value.find("\r\n") != std::string::npos) std::abort();
    if (zebview::find_header(*head, name) == nullptr) std::abort();
  }
  return 0;
}
