/*
 * Answers two chat view requests about the agent in a terminal tab, as JSON. Each body checks the
 * optional session id, asks TerminalState for the tab's shell pid and config directory, resolves
 * these to a target and hands that to the transcript code. The bodies keep no state of their own
 * between calls. register_commands ties them to their names and argument rows, and also registers
 * the handoff and conversation commands.
 */
#include "agents/commands.h"

#include "agents/claude_queue.h"
#include "agents/conversation.h"
#include "agents/handoff_commands.h"
#include "agents/transcript_paging.h"
#include "framework/command.h"
#include "terminal/terminal_state.h"

namespace agents {
namespace {

constexpr const char* kBadSession = "세션 id 가 올바르지 않습니다";
constexpr const char* kTabClosed = "터미널이 열려 있지 않습니다";

// Both commands run on the blocking pool (see the command table): they
// start the foreground detector and read the transcript.
fw::Result<fw::Json> term_transcript(run::Call& c) {
  transcript::PageRequest req{c.opt_str("sessionId"), c.opt_u64("cursor"), c.opt_u64("before")};
  // Checked before the tab is looked up, so a malformed session id gets the same error whatever
  // state the tab is in. An absent id passes.
  if (req.session_id && !transcript::is_valid_session_arg(*req.session_id)) return fw::err(kBadSession);
  std::string id = c.str("id");
  auto tab = c.state<terminal::TerminalState>().shell_and_config(id);
  if (!tab) return fw::err(tab.error());
  auto [pid, config_dir] = std::move(tab.value());
  // A tab without a shell pid still gets a successful answer here: an otherwise default page whose
  // unsupported text gives the reason. term_claude_queue returns the same text as an error
  // instead.
  if (!pid) {
    transcript::Page closed;
    closed.unsupported = kTabClosed;
    return transcript::to_json(closed);
  }
  return transcript::to_json(transcript::serve_page(transcript::resolve_target(id, *pid, config_dir), req));
}

fw::Result<fw::Json> term_claude_queue(run::Call& c) {
  auto session_id = c.opt_str("sessionId");
  if (session_id && !transcript::is_valid_session_arg(*session_id)) return fw::err(kBadSession);
  std::string id = c.str("id");
  auto tab = c.state<terminal::TerminalState>().shell_and_config(id);
  if (!tab) return fw::err(tab.error());
  auto [pid, config_dir] = std::move(tab.value());
  if (!pid) return fw::err(kTabClosed);
  auto queue = transcript::claude_queue(transcript::resolve_target(id, *pid, config_dir), session_id);
  if (!queue) return fw::err(queue.error());
  // Created as an array up front, so an empty queue comes out as [] and not as null.
  fw::Json out = fw::Json::array();
  for (const auto& m : *queue) out.push_back(transcript::to_json(m));
  return out;
}

}  // namespace

void register_commands() {
  transcript::index_queues_in_question_scans();
  using namespace run::rows;
  run::define({"term_transcript", Blocking, {req("id", T::String), opt("sessionId", T::String), opt("cursor", T::U64), opt("before", T::U64)}}, term_transcript);
  run::define({"term_claude_queue", Blocking, {req("id", T::String), opt("sessionId", T::String)}}, term_claude_queue);
  register_handoff_commands();
  conversation::register_commands();
#ifdef ZK_TEST_BUILD
  // Stops the resolution cache's clock and moves it on, so tests can tell a
  // remembered resolution from a fresh one without waiting.
  run::register_test_command({"test_transcript_clock", run::RunMode::Sync, {{"advanceMs", run::ArgType::U64}}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               transcript::advance_test_clock(c.u64("advanceMs"));
                               return fw::Json();
                             });
#endif
}

}  // namespace agents
