#include "monitor/monitor_loop.h"

#include "framework/pool.h"

namespace monitor {

void spawn_loop(fw::App&) {
  fw::spawn([] {});
}

}  // namespace monitor
