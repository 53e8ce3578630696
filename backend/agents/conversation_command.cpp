// conversation_action: the checks of the request, then one daemon run on the
// blocking pool (the command table runs this body there).
#include "agents/conversation.h"
#include "framework/command.h"
#include "platform/daemon_bin.h"

#ifdef ZK_TEST_BUILD
#include <cstdlib>
#include <string>
#endif

namespace conversation {
namespace {

Limits limits() {
  Limits l;
#ifdef ZK_TEST_BUILD
  // Tests shorten the daemon's limits instead of waiting 90 s or writing
  // 24 MiB through a pipe for every case.
  if (const char* v = std::getenv("ZK_TEST_CONVERSATION_DEADLINE_MS")) l.deadline = std::chrono::milliseconds(std::stoull(v));
  if (const char* v = std::getenv("ZK_TEST_CONVERSATION_MAX_BYTES")) l.max_answer_bytes = std::stoull(v);
#endif
  return l;
}

fw::Result<fw::Json> conversation_action(run::Call& c) {
  const std::string id = c.str("id");
  const std::string action = c.str("action");
  auto payload = checked_payload(id, action, c.arg("payload"));
  if (!payload) return payload.failure();
  auto daemon = daemon_bin::daemon_path(c.app);
  if (!daemon) return daemon.failure();
  try {
    return request_or_reuse(*daemon, id, action, *payload, limits());
  } catch (...) {
    return fw::err("대화 작업 실행 실패");
  }
}

}  // namespace

void register_commands() {
  using namespace run::rows;
  run::define({"conversation_action", Blocking, {req("id", T::String), req("action", T::String), opt("payload")}}, conversation_action);
}

}  // namespace conversation
