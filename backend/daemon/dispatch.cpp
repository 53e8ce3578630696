/*
 * Turns the first argument into a call of one mode. Each one-shot mode's JSON value goes through
 * the reply lambda, which prints it as a single flushed line and yields 0, so an error inside that
 * JSON still exits with 0. Without a mode word control passes to serve, whose exit code becomes
 * the result.
 */
#include <iostream>

#include "daemon/modes.h"

#ifdef ZK_DAEMON_CONVERSATION
#include "daemon/conversation_store.h"
#endif

namespace daemon_modes {

int dispatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  Env env = Env::from_process();
  const std::string mode = args.empty() ? std::string() : args[0];
  const std::string arg = args.size() > 1 ? args[1] : std::string();
  auto reply = [&out](const fw::Json& v) {
    // One line, invalid UTF-8 from file names or git output replaced.
    out << v.dump(-1, ' ', false, fw::Json::error_handler_t::replace) << '\n';
    out.flush();
    return 0;
  };
  if (mode.empty()) return serve(env);
  if (mode == "auth-check") return reply(auth_check(env));
  if (mode == "usage") return reply(usage(env));
  if (mode == "mcp-list") return reply(mcp_list(env));
  if (mode == "skill-list") return reply(skill_list(env));
  if (mode == "skill-create") return reply(skill_create(env, arg));
  if (mode == "git-status") return reply(git_status(env, arg));
  if (mode == "conversation") {
#ifdef ZK_DAEMON_CONVERSATION
    return daemon_conv::run(in, out);
#else
    return reply({{"error", "the conversation store is not part of this build"}});
#endif
  }
  err << "korvane-daemon: unknown mode: " << mode << '\n';
  // reply returns 0, so the sum is exit code 2, and stdout still gets its JSON line.
  return reply({{"error", "unknown mode: " + mode}}) + 2;
}

}  // namespace daemon_modes
