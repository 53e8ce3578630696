#include "setup/daemon_gate.h"

#include "framework/pool.h"

namespace daemon_sv {

void gate_and_spawn_daemon(fw::App&) {
  fw::spawn([] {});
}

}  // namespace daemon_sv
