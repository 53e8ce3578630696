// Where WebKit paints the page: on the GPU through GL, or on the CPU.
#pragma once
#include <filesystem>

typedef struct _WebKitSettings WebKitSettings;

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

// The web-process feature that makes the compositor draw, each frame, only
// the part of the window that changed (WebKit draws the whole window by
// default).
inline constexpr const char* kDamageCompositingFeature = "UseDamagingInformationForCompositing";

// Turns that feature on in a view's settings when this WebKit has it. On
// Mesa's software rasterizer a frame of a WebGL canvas that moves a little
// otherwise composites every pixel of the window again: measured with the
// room sheet open, about 22 ms of rasterizer CPU per frame of 50 went away.
// Returns whether the feature was found.
bool composite_damage_only(WebKitSettings* settings);

}  // namespace fw::gtk
