// Where WebKit paints the page: on the GPU through GL, or on the CPU.
#pragma once
#include <filesystem>

namespace fw::gtk {

// What the machine and the environment say about painting.
struct PaintingFacts {
  const char* chosen = nullptr;       // WEBKIT_SKIA_ENABLE_CPU_RENDERING as set by whoever started us
  const char* software_gl = nullptr;  // LIBGL_ALWAYS_SOFTWARE
  bool render_node = false;           // a GPU render node (/dev/dri/renderD*) exists
};

// True when the page should be painted on the CPU: nobody chose already and
// GL would be Mesa's software rasterizer (no render node, or software forced).
// There, GPU painting draws every tile through the rasterizer and keeps its
// textures and glyph atlases in the web process besides (about 36 MB more at
// the first page, and slower keystroke echoes, measured under Xvfb).
bool paint_on_cpu(const PaintingFacts& facts);

// Whether `dri` (normally /dev/dri) holds a render node.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// Applies paint_on_cpu to this process's environment before WebKit starts
// its web process (which inherits it). Call before any other thread runs.
void choose_painting();

}  // namespace fw::gtk
