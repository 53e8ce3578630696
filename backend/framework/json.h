#pragma once
#include <nlohmann/json.hpp>

namespace fw {
// Objects keep their members in insertion order: results, events and state
// files are written in the order their records declare their fields.
using Json = nlohmann::ordered_json;
using OJson = nlohmann::ordered_json;
}  // namespace fw
