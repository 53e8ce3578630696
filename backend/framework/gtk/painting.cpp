/*
 * Decides from two environment variables and a scan of the device directory whether WebKit should
 * paint on the CPU, and passes a yes on through the environment. Separately, it looks one
 * compositor feature up by its identifier and enables it in the settings of a view.
 */
#include "framework/gtk/painting.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include <webkit2/webkit2.h>

namespace fw::gtk {

bool paint_on_cpu(const PaintingFacts& facts) {
  if (facts.chosen) return false;
  // Unset, empty and "0" all count as not forced; "1" forces software.
  bool forced_software = facts.software_gl && *facts.software_gl && std::strcmp(facts.software_gl, "0") != 0;
  return forced_software || !facts.render_node;
}

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  // A missing or unreadable directory sets ec, which ends the loop and gives false.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

void choose_painting() {
  PaintingFacts facts{std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), std::getenv("LIBGL_ALWAYS_SOFTWARE"),
                      has_render_node()};
  if (paint_on_cpu(facts)) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

bool composite_damage_only(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0, n = webkit_feature_list_get_length(features); i < n && !found; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), kDamageCompositingFeature) != 0) continue;
    webkit_settings_set_feature_enabled(settings, feature, TRUE);
    found = true;
  }
  webkit_feature_list_unref(features);
  return found;
}

}  // namespace fw::gtk
