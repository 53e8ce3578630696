// term_handoff_context, term_claude_compact_marker and agy_models. All three
// run on the blocking pool (see the command table): they wait for the
// foreground detection, read agent records and run git or the agy CLI.
#include "agents/handoff_commands.h"

#include "agents/agy_models.h"
#include "agents/session_bridge.h"
#include "agents/session_bridge_sources.h"
#include "agents/transcript_paging.h"
#include "framework/command.h"
#include "terminal/session.h"
#include "terminal/term_foreground.h"
#include "terminal/term_meta_context.h"
#include "terminal/term_meta_filters.h"
#include "terminal/terminal_state.h"

namespace session_bridge {

// Finds the agent running in a tab and the file that holds its conversation. The checks run in an
// order that lets later lines dereference the agent's optional fields, and each missing piece has
// its own error text.
fw::Result<Source> resolve_source(terminal::TerminalState& state, const std::string& id) {
  auto fg = terminal::term_foreground(state, id);
  if (!fg) return fg.failure();
  // Two layers are unwrapped here: the outer result says whether detection worked, the inner
  // optional whether it found an agent.
  if (!fg->has_value()) return fw::err(fw::ErrorKind::NotFound, "이 탭에서 도는 에이전트가 없습니다");
  const term_meta::ForegroundAgent& agent = **fg;
  if (agent.kind != "claude" && agent.kind != "codex" && agent.kind != "agy")
    return fw::err(fw::ErrorKind::Refused, "Claude·Codex·Antigravity 탭에서만 넘길 수 있습니다");
  // The id selects the record file in each branch below, so it is checked ahead of all three
  // lookups.
  if (!agent.session_id || !term_meta::is_safe_session_id(*agent.session_id))
    return fw::err(fw::ErrorKind::NotFound, display_name(agent.kind) + " 원본 대화 ID를 확인할 수 없습니다");
  if (!agent.cwd) return fw::err(fw::ErrorKind::NotFound, "프로젝트 폴더를 확인할 수 없습니다");
  Source s;
  s.contextTokens = agent.context_tokens;
  s.sessionId = *agent.session_id;
  s.cwd = *agent.cwd;
  s.kind = agent.kind;
  if (agent.kind == "claude") {
    // The agent's own config directory wins over the default, so a session started with a separate
    // directory is looked up under that directory's projects folder.
    std::filesystem::path config =
        agent.config_dir ? std::filesystem::path(*agent.config_dir) : terminal::default_claude_config_dir();
    auto p = term_meta::transcript_path(config / "projects", s.sessionId, agent.cwd);
    if (!p) return fw::err(fw::ErrorKind::NotFound, "원본 대화 기록을 찾을 수 없습니다");
    s.path = *p;
  } else if (agent.kind == "codex") {
    auto p = find_codex_rollout(codex_roots(), s.sessionId);
    if (!p) return fw::err(fw::ErrorKind::NotFound, "Codex 대화 기록(rollout)을 찾을 수 없습니다");
    s.path = *p;
  } else {
    // The kind check at the top leaves only "agy" for this branch. A kind newly allowed there
    // needs its own branch here and in read_source, or it would be treated as agy in both.
    auto p = agy_db_path(s.sessionId);
    if (!p) return fw::err(fw::ErrorKind::NotFound, "Antigravity 대화 기록을 찾을 수 없습니다");
    s.path = *p;
  }
  return s;
}

fw::Result<ContextSnapshot> handoff_context(terminal::TerminalState& state, const std::string& id,
                                            const std::optional<std::string>& target_arg) {
  // An absent target means "codex", so a call without one from a Codex tab is refused further down
  // as a handoff to the same kind.
  std::string target = target_arg.value_or("codex");
  if (target != "claude" && target != "codex" && target != "agy")
    return fw::err(fw::ErrorKind::InvalidArgument, "지원하지 않는 대상입니다");
  // Comes after the target check, so an unsupported target is refused without waiting for the
  // foreground detection.
  auto source = resolve_source(state, id);
  if (!source) return source.failure();
  if (source->kind == target) return fw::err(fw::ErrorKind::InvalidArgument, "같은 종류의 에이전트로는 넘길 수 없습니다");
  auto read = read_source(*source);
  if (!read) return read.failure();
  return write_snapshot(*source, target, read->truncated, read->mode, read->method, read->body,
                        read->compact_marker);
}

fw::Result<SourceText> read_source(const Source& source) {
  if (source.kind == "claude") return read_claude(source.path);
  if (source.kind == "codex") return read_codex(source.path);
  // Serves each kind not matched above; Source values from resolve_source can only be "agy" at
  // this point.
  return read_agy(source.path);
}

}  // namespace session_bridge

namespace agents {
namespace {

fw::Result<fw::Json> term_handoff_context(run::Call& c) {
  auto snap = session_bridge::handoff_context(c.state<terminal::TerminalState>(), c.str("id"), c.opt_str("target"));
  if (!snap) return fw::err(snap.error());
  return session_bridge::to_json(*snap);
}

fw::Result<fw::Json> term_claude_compact_marker(run::Call& c) {
  auto source = session_bridge::resolve_source(c.state<terminal::TerminalState>(), c.str("id"));
  if (!source) return fw::err(source.error());
  // resolve_source accepts three kinds, so the restriction to Claude has to be made here, before
  // the file is read as a Claude transcript.
  if (source->kind != "claude") return fw::err("Claude 탭에서만 확인할 수 있습니다");
  // Only the end of the record, bounded by kClaudeTail, is searched. A boundary further back gives
  // the same null answer as a record without one.
  auto tail = term_meta::read_tail(source->path, session_bridge::kClaudeTail);
  if (!tail) return fw::err("대화 기록을 읽을 수 없습니다");
  auto marker = session_bridge::latest_boundary(*tail);
  // Finding no marker is a success with a null value, which the caller can tell apart from the
  // error for an unreadable record.
  return marker ? fw::Json(*marker) : fw::Json();
}

fw::Result<fw::Json> agy_models_command(run::Call& c) {
  fw::Json out = fw::Json::array();
  for (const auto& m : agy_models::load()) out.push_back(agy_models::to_json(m));
  return out;
}

}  // namespace

void register_handoff_commands() {
  using namespace run::rows;
  // The names and types in these rows must agree with what the bodies read: target is optional
  // here because term_handoff_context fetches it with opt_str, while id is required and read with
  // str.
  run::define({"term_handoff_context", Blocking, {req("id", T::String), opt("target", T::String)}}, term_handoff_context);
  run::define({"term_claude_compact_marker", Blocking, {req("id", T::String)}}, term_claude_compact_marker);
  run::define({"agy_models", Blocking, {}}, agy_models_command);
}

}  // namespace agents
