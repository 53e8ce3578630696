#include "apikeys/api_cost.h"

#include "framework/pool.h"

namespace api_cost {

void spawn_refresh_loop(fw::App&) {
  fw::spawn([] {});
}

}  // namespace api_cost
