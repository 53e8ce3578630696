#include "framework/gtk/painting.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fw::gtk {

bool paint_on_cpu(const PaintingFacts& facts) {
  if (facts.chosen) return false;
  bool forced_software = facts.software_gl && *facts.software_gl && std::strcmp(facts.software_gl, "0") != 0;
  return forced_software || !facts.render_node;
}

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

void choose_painting() {
  PaintingFacts facts{std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), std::getenv("LIBGL_ALWAYS_SOFTWARE"),
                      has_render_node()};
  if (paint_on_cpu(facts)) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace fw::gtk
