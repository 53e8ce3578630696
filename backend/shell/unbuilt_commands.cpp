// Rows of commands the page may call whose bodies this build does not have
// yet: each answers, after the origin guard, "command <name> not found in
// this build". A subsystem that builds one moves its row beside the body
// (run::define) and deletes it here.
#include "framework/command.h"
#include "shell/run.h"

namespace run {

void define_unbuilt_commands() {
  using namespace rows;
}

}  // namespace run
