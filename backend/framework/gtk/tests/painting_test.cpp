// The choice between GPU and CPU painting, from the environment and /dev/dri.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <webkit2/webkit2.h>

#include "framework/gtk/painting.h"

using namespace fw::gtk;

TEST(Painting, CpuOnlyWhenNobodyChoseAndGlIsSoftware) {
  struct Case {
    const char* chosen;
    const char* software_gl;
    bool render_node;
    bool cpu;
  } cases[] = {
      {nullptr, nullptr, false, true},   // no GPU: GL would be the software rasterizer
      {nullptr, nullptr, true, false},   // a GPU: WebKit's own default
      {nullptr, "1", true, true},        // software GL forced despite the GPU
      {nullptr, "0", true, false},       // "0" does not force it
      {nullptr, "", true, false},
      {"0", nullptr, false, false},      // whoever started us chose: left alone
      {"1", nullptr, true, false},       // (already set: nothing to do)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chosen ? c.chosen : "-") + " " + (c.software_gl ? c.software_gl : "-") + " " +
                 (c.render_node ? "node" : "no node"));
    EXPECT_EQ(paint_on_cpu({c.chosen, c.software_gl, c.render_node}), c.cpu);
  }
}

TEST(Painting, RenderNodeIsARenderDEntry) {
  char tmpl[] = "/tmp/zk.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  EXPECT_FALSE(has_render_node(dir / "missing"));
  EXPECT_FALSE(has_render_node(dir));
  std::ofstream(dir / "card0").put('x');  // a display controller alone renders nothing for us
  EXPECT_FALSE(has_render_node(dir));
  std::ofstream(dir / "renderD128").put('x');
  EXPECT_TRUE(has_render_node(dir));
  std::filesystem::remove_all(dir);
}

TEST(Painting, ChoiceKeepsAValueAlreadySet) {
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
  choose_painting();
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

TEST(Painting, DamageCompositingIsAFeatureOfThisWebKitAndOffByDefault) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  WebKitFeature* damage = nullptr;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i)
    if (std::string(webkit_feature_get_identifier(webkit_feature_list_get(features, i))) == kDamageCompositingFeature)
      damage = webkit_feature_list_get(features, i);
  ASSERT_NE(damage, nullptr) << "this WebKit names the feature differently";
  EXPECT_FALSE(webkit_feature_get_default_value(damage));
  // Settings read the desktop's font settings: only with a display.
  if (gtk_init_check(nullptr, nullptr)) {
    WebKitSettings* settings = webkit_settings_new();
    EXPECT_FALSE(webkit_settings_get_feature_enabled(settings, damage));
    EXPECT_TRUE(composite_damage_only(settings));
    EXPECT_TRUE(webkit_settings_get_feature_enabled(settings, damage));
    g_object_unref(settings);
  }
  webkit_feature_list_unref(features);
}
