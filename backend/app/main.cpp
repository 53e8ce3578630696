// zeb-korvane: the desktop application.
#include "framework/allocator.h"
#include "framework/gtk/host.h"
#include "platform/inherited_children.h"
#include "shell/run.h"
#include "shell/self_update.h"

#ifdef ZK_TEST_BUILD
#include "app/test_support.h"
#endif

int main(int argc, char** argv) {
  fw::tune_allocator();
  // An update installed a newer build beside this one: that build runs.
  self_update::exec_pointed_build(argc, argv);
  // Before this image starts any process of its own: what is already a child
  // was left by the image that restarted into this one.
  platform::reap_inherited_children();
  // First: a start that only hands a deep link to the running instance ends here.
  auto host = fw::gtk::GtkHost::create(run::app_info(), argc, argv);
#ifdef ZK_TEST_BUILD
  app_test::install(*host);
#endif
  run::Options options;
  options.platform_plugins = host->plugins();
  run::run(std::move(host), std::move(options));
}
