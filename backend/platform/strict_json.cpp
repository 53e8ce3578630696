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

}  // namespace

fw::Result<fw::Json> parse(std::string_view text) {
  // One set of seen keys per open object; arrays push nothing.
  std::vector<std::set<std::string>> open;
  auto check = [&](int, fw::Json::parse_event_t ev, fw::Json& parsed) {
    switch (ev) {
      case fw::Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case fw::Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case fw::Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!open.empty() && !open.back().insert(key).second) throw DuplicateKey("duplicate key `" + key + "`");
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
