// Every subsystem's command bodies, registered once at start-up. Add one line
// per subsystem.
#include <mutex>

#include "shell/dispatch.h"

namespace run {

void register_all_bodies() {
  static std::once_flag once;
  std::call_once(once, [] {
  });
}

}  // namespace run
