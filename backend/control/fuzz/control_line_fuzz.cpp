// libFuzzer target: any bytes as a control-socket request line. The check
// must never crash, and what it accepts must hold what it promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control/control_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto r = control::check_request(line);
  if (auto* req = std::get_if<control::Request>(&r)) {
    if (req->id.size() > control::kMaxIdBytes || !control::is_allowed_method(req->method)) std::abort();
    (void)req->params.dump();  // writing recurses per level: it must stay within bounds
  } else if (!std::get<fw::Json>(r)["error"].is_string()) {
    std::abort();
  }
  return 0;
}
