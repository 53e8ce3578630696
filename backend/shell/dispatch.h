// The command table and dispatcher moved to the framework's command edge;
// shell code keeps including this name.
#pragma once
#include "framework/command.h"

namespace run {

// The product's command table (command_table.cpp); installed into the edge by
// register_all_bodies().
std::vector<CommandSpec> product_command_table();

}  // namespace run
