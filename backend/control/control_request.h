// One request line of the control socket, checked: the request to queue, or
// the handler's own reply. Shared by the socket and its fuzz target.
#pragma once
#include <string>
#include <string_view>
#include <variant>

#include "control/control_methods.h"  // kMethods, generated from operations/table.json
#include "framework/json.h"

namespace control {

inline constexpr size_t kMaxIdBytes = 64;
// Arrays and objects inside one another, as for the page's own messages.
inline constexpr size_t kMaxRequestDepth = 512;

// Byte for byte: "LIST_TABS" is not a method.
bool is_allowed_method(std::string_view name);

struct Request {
  std::string id;
  std::string method;
  fw::Json params;  // {} when the line had none; an explicit null stays null
};

// The line (white space at both ends allowed) as a request, or the reply
// {"error": ...} that refuses it.
std::variant<Request, fw::Json> check_request(std::string_view line);

}  // namespace control
