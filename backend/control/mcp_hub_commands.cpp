// The hub page's commands: the setup script's five verbs and the log line
// after the web view asked idle tabs to reconnect.
#include <cstdlib>

#include "control/mcp_hub.h"
#include "framework/command.h"
#include "framework/log.h"
#include "platform/service_manager.h"

namespace mcp_hub {
namespace {

constexpr const char* kNoHome = "HOME 없음";

// The common frame: HOME read first, then the work (the table runs these
// commands on the blocking pool).
run::Body blocking(std::function<fw::Result<fw::Json>(run::Call&, const std::string& home)> work) {
  return [work = std::move(work)](run::Call& c) -> fw::Result<fw::Json> {
    const char* home = std::getenv("HOME");
    if (!home) return fw::err(fw::ErrorKind::NotFound, kNoHome);
    return work(c, home);
  };
}

}  // namespace

void register_commands() {
  using namespace run::rows;
  run::define({"mcp_hub_status", Blocking, {}}, blocking([](run::Call&, const std::string& home) { return hub_status(home); }));
  run::define({"mcp_hub_plan", Blocking, {}}, blocking([](run::Call&, const std::string& home) { return run_setup(home, {"plan"}); }));
  run::define({"mcp_hub_apply", Blocking, {}}, blocking([](run::Call&, const std::string& home) { return hub_apply(home); }));
  run::define({"mcp_hub_rollback", Blocking, {}}, blocking([](run::Call&, const std::string& home) { return run_setup(home, {"rollback"}); }));
  run::define({"mcp_hub_browser", Blocking, {req("path", T::String), req("on", T::Bool)}}, blocking([](run::Call& c, const std::string& home) -> fw::Result<fw::Json> {
                       std::string path = c.str("path");
                       ZK_TRY(check_browser_path(home, path));
                       return run_setup(home, {"browser", path, c.boolean("on") ? "on" : "off"});
                     }));
  run::define({"mcp_hub_reconnect_log", Task, {req("sent", T::U64), req("queued", T::U64)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    zlog::info("mcp_hub", "MCP 재연결 보냄 {}탭(작업 중이라 대기 {}탭)", c.u64("sent"), c.u64("queued"));
    return fw::Json(nullptr);
  });
#ifdef ZK_TEST_BUILD
  // Points the hub side at a test port with short waits and the keeper form,
  // and starts the supervisor when asked (the harness runs no set-up step).
  run::register_test_command({"test_mcp_hub",
                              run::RunMode::Sync,
                              {{"port", run::ArgType::U16},
                               {"checkMs", run::ArgType::U64},
                               {"stepMs", run::ArgType::U64},
                               {"supervise", run::ArgType::Bool}}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               service_manager::testing::set_form(service_manager::Form::Keeper);
                               testing::set_port(static_cast<int>(c.u64("port")));
                               auto step = std::chrono::milliseconds(c.u64("stepMs"));
                               testing::set_waits(std::chrono::milliseconds(c.u64("checkMs")), step, step, step);
                               if (c.boolean("supervise")) spawn_loop(c.app);
                               return fw::Json(nullptr);
                             });
#endif
}

}  // namespace mcp_hub
