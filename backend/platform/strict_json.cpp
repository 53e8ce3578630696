#include "platform/strict_json.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace strict_json {
namespace {

struct DuplicateKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Frame {
  bool object = false;
  bool map = false;         // a repeated key replaces the earlier entry
  std::string pending_key;  // the member whose value is being read
  std::set<std::string> seen;
};

}  // namespace

fw::Result<fw::Json> parse(std::string_view text) { return parse(text, Options{}); }

fw::Result<fw::Json> parse(std::string_view text, const Options& options) {
  // One frame per open container; `path` names each container below the top.
  std::vector<Frame> open;
  std::vector<std::string> path;
  auto enter = [&](bool object) {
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
  auto check = [&](int, fw::Json::parse_event_t ev, fw::Json& parsed) {
    switch (ev) {
      case fw::Json::parse_event_t::object_start: enter(true); break;
      case fw::Json::parse_event_t::array_start: enter(false); break;
      case fw::Json::parse_event_t::object_end:
      case fw::Json::parse_event_t::array_end: leave(); break;
      case fw::Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (open.empty()) break;
        auto& f = open.back();
        f.pending_key = key;
        if (!f.seen.insert(key).second && !f.map) throw DuplicateKey("duplicate key `" + key + "`");
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return fw::Json::parse(text.begin(), text.end(), check, true, false);
  } catch (const DuplicateKey& e) {
    return fw::err(e.what());
  } catch (const fw::Json::exception& e) {
    return fw::err(e.what());
  }
}

}  // namespace strict_json
