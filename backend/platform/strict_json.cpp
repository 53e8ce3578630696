/*
 * Reads JSON through nlohmann's parser with a callback that tracks the open containers and stops
 * at the first repeated key outside a map. The public functions differ only in the JSON type they
 * build and the options they hand to parse_as. Parser exceptions and the repeated-key one both
 * come back as errors.
 */
#include "platform/strict_json.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace strict_json {
namespace {

// Not derived from the library's exception type, so parse_as catches it separately.
struct DuplicateKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Frame {
  bool object = false;
  bool map = false;         // a repeated key replaces the earlier entry
  std::string pending_key;  // the member whose value is being read
  std::set<std::string> seen;
};

template <class J>
fw::Result<J> parse_as(std::string_view text, const Options& options) {
  // One frame per open container; `path` names each container below the top.
  std::vector<Frame> open;
  std::vector<std::string> path;
  auto enter = [&](bool object) {
    // The path stays one shorter than `open`, as the top container has no name. In {"a":[{}]} the
    // inner object gets the path "a", "*".
    if (!open.empty()) path.push_back(open.back().object ? open.back().pending_key : "*");
    Frame f;
    f.object = object;
    f.map = object && options.is_map && options.is_map(path);
    open.push_back(std::move(f));
  };
  auto leave = [&] {
    if (!open.empty()) open.pop_back();
    if (!path.empty() && path.size() >= open.size()) path.pop_back();
  };
  auto check = [&](int, typename J::parse_event_t ev, J& parsed) {
    switch (ev) {
      case J::parse_event_t::object_start: enter(true); break;
      case J::parse_event_t::array_start: enter(false); break;
      case J::parse_event_t::object_end:
      case J::parse_event_t::array_end: leave(); break;
      case J::parse_event_t::key: {
        const auto& key = parsed.template get_ref<const std::string&>();
        if (open.empty()) break;
        auto& f = open.back();
        // Set for maps too, since enter() needs it to name a container that follows.
        f.pending_key = key;
        // A map's keys need no record: a repeated one replaces the entry.
        if (!f.map && !f.seen.insert(key).second) throw DuplicateKey("duplicate key `" + key + "`");
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    // The two flags keep exceptions on and refuse comments.
    return J::parse(text.begin(), text.end(), check, true, false);
  } catch (const DuplicateKey& e) {
    return fw::err(e.what());
  } catch (const typename J::exception& e) {
    return fw::err(e.what());
  }
}

}  // namespace

fw::Result<fw::Json> parse(std::string_view text) { return parse_as<fw::Json>(text, Options{}); }
fw::Result<fw::Json> parse(std::string_view text, const Options& options) { return parse_as<fw::Json>(text, options); }
fw::Result<nlohmann::json> parse_sorted(std::string_view text, const Options& options) {
  return parse_as<nlohmann::json>(text, options);
}

}  // namespace strict_json
