// korvane-daemon: the background daemon that ships beside the application.
// The first argument names a one-shot mode; without one it runs until stopped.
#include <iostream>
#include <string>
#include <vector>

#include "daemon/modes.h"
#include "framework/allocator.h"

int main(int argc, char** argv) {
  fw::tune_allocator();
  std::vector<std::string> args(argv + 1, argv + argc);
  return daemon_modes::dispatch(args, std::cin, std::cout, std::cerr);
}
