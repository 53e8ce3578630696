#include "control/control_request.h"

namespace control {

bool is_allowed_method(std::string_view name) {
  for (const char* m : kMethods)
    if (name == m) return true;
  return false;
}

std::variant<Request, fw::Json> check_request(std::string_view line) {
  auto refuse = [](std::string text) { return fw::Json{{"error", std::move(text)}}; };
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
