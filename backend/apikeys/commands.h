#pragma once

namespace api_cost {
// Registers the spend settings and credit worker command bodies.
void register_commands();
}  // namespace api_cost
