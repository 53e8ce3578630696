#include "control/control_request.h"

#include "framework/json_text.h"

namespace control {

bool is_allowed_method(std::string_view name) {
  for (const char* m : kMethods)
    if (name == m) return true;
  return false;
}

std::variant<Request, fw::Json> check_request(std::string_view line) {
  auto refuse = [](std::string text) { return fw::Json{{"error", std::move(text)}}; };
  // The parser itself copes with any depth, but the queued value is copied,
  // compared and written by code that recurses once per level, on the
  // window's thread: a deep enough line would take the whole app down.
  if (fw::json_nested_deeper_than(line, kMaxRequestDepth))
    return refuse("bad json: nested deeper than " + std::to_string(kMaxRequestDepth) + " levels");
  fw::Json v;
  try {
    v = fw::Json::parse(line);
  } catch (const fw::Json::exception& e) {
    return refuse(std::string("bad json: ") + e.what());
  }
  if (!v.is_object()) return refuse("id 없음");
  auto id = v.find("id");
  if (id == v.end() || !id->is_string() || id->get_ref<const std::string&>().size() > kMaxIdBytes)
    return refuse("id 없음");
  auto method = v.find("method");
  if (method == v.end() || !method->is_string()) return refuse("method 없음");
  const auto& name = method->get_ref<const std::string&>();
  if (!is_allowed_method(name)) return refuse("허용되지 않은 메서드: " + name);
  Request r{id->get<std::string>(), name, fw::Json::object()};
  if (auto p = v.find("params"); p != v.end()) r.params = std::move(*p);
  return r;
}

}  // namespace control
