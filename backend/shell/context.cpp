// The generated application context: the compiled-in configuration and
// command authority around the web front end packed into the executable.
#include "config/app_config.h"
#include "embedded_assets.h"
#include "shell/run.h"

namespace run {

fw::Context generated_context() { return config::build_context(web_assets::embedded()); }

}  // namespace run
