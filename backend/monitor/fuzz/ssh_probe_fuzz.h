// One fuzz input for the server probe's output parser, shared by the
// libFuzzer target and the corpus test of the normal build. The input is
// what the probe script printed. Whatever the parser accepts must hold
// finite figures, and container fields only within their filters and
// lengths. Returns "" when every property held, otherwise what broke.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/text.h"
#include "monitor/servers.h"

namespace monitor::fuzz {

inline bool only_chars(std::string_view s, std::string_view extra) {
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

inline std::string check_probe_text(std::string_view s, size_t limit, bool lower) {
  if (!::text::is_utf8(s)) return "not UTF-8";
  const std::u32string chars = ::text::decode_lossy(s);
  if (chars.size() > limit) return "over its length";
  for (char32_t c : chars) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return "holds a control character";
    if (lower && c >= 'A' && c <= 'Z') return "holds an upper-case letter";
  }
  return "";
}

inline std::string fuzz_one_probe(const uint8_t* data, size_t size) {
  const std::string_view out(reinterpret_cast<const char*>(data), size);
  const ProbeResult result = parse_probe_output(out);
  if (const auto* code = std::get_if<std::string>(&result)) return *code == "parse" ? "" : "unknown failure " + *code;
  const auto& raw = std::get<RemoteRaw>(result);
  for (double v : {raw.memTotalMb, raw.memAvailMb, raw.swapTotal, raw.swapUsed, raw.diskPct})
    if (!std::isfinite(v)) return "a server figure that is not finite";
  if (!raw.docker && !raw.containers.empty()) return "containers without docker";
  for (const auto& c : raw.containers) {
    if (c.name.empty() || c.name.size() > 64 || !only_chars(c.name, "._-")) return "a bad container name";
    if (c.project.size() > 64 || !only_chars(c.project, "._-")) return "a bad compose project";
    if (c.service.size() > 64 || !only_chars(c.service, "._-")) return "a bad compose service";
    if (c.image.size() > 80 || !only_chars(c.image, "._-/:")) return "a bad image";
    if (auto broke = check_probe_text(c.state, 20, true); !broke.empty()) return "container state " + broke;
    if (auto broke = check_probe_text(c.status, 60, false); !broke.empty()) return "container status " + broke;
    if ((c.mem && !std::isfinite(*c.mem)) || (c.cpu && !std::isfinite(*c.cpu))) return "a container figure that is not finite";
    if (c.mem && *c.mem < 0) return "negative container memory";
    if (service_name(c).empty()) return "a container without a service name";
    (void)container_state_level(c.state, c.status);
  }
  return "";
}

}  // namespace monitor::fuzz
