// The push sender's view of tabs and transcripts. The phone remote links
// neither the terminal nor the agents; the shell, which links all of them,
// hands it these look-ups at start-up.
#include "agents/transcript_paging.h"
#include "remote/phone_push.h"
#include "shell/run.h"
#include "terminal/terminal_state.h"
#include "terminal/transcript_questions.h"

namespace run {

// Fills one struct of callbacks and hands it over in a single move at the end. Each callback
// copies the terminal's or transcript's result into phone_push's own types, and none captures
// anything, so they depend on no object's lifetime.
void install_push_sources() {
  phone_push::TranscriptSources s;
  // The pid in the result is optional while resolve_target takes a plain one, so a caller has to
  // settle a missing pid between the two calls.
  s.shell_and_config = [](fw::App& app, const std::string& tab_id)
      -> fw::Result<std::pair<std::optional<uint32_t>, std::filesystem::path>> {
    // Looked up on each call, so an application without a terminal state gives an ordinary error.
    auto terminal = app.shared_state<terminal::TerminalState>();
    if (!terminal) return fw::err("no terminal");
    return terminal->shell_and_config(tab_id);
  };
  s.resolve_target = [](const std::string& tab_id, uint32_t pid, const std::filesystem::path& config_dir)
      -> fw::Result<phone_push::TranscriptSources::Target> {
    auto t = transcript::resolve_target(tab_id, pid, config_dir);
    if (!t) return fw::err(t.error());
    return phone_push::TranscriptSources::Target{t->session_id, t->path};
  };
  s.initial_page = [](const std::filesystem::path& path)
      -> std::optional<std::vector<phone_push::TranscriptSources::Entry>> {
    auto page = transcript::initial_page(path);
    // No value means initial_page gave nothing; a page without entries comes back as an empty
    // vector instead.
    if (!page) return std::nullopt;
    std::vector<phone_push::TranscriptSources::Entry> out;
    out.reserve(page->entries.size());
    for (const auto& e : page->entries) out.push_back({e.role, e.text});
    return out;
  };
  s.pending_questions = [](const std::filesystem::path& path)
      -> std::optional<std::vector<phone_push::TranscriptSources::Prompt>> {
    auto pending = transcript::pending_questions(path);
    if (!pending) return std::nullopt;
    std::vector<phone_push::TranscriptSources::Prompt> out;
    // Each prompt keeps its tool-use id and its questions in order; of an option just the label is
    // copied, at the same position.
    for (const auto& p : *pending) {
      phone_push::TranscriptSources::Prompt prompt;
      prompt.tool_use_id = p.tool_use_id;
      for (const auto& q : p.questions) {
        phone_push::TranscriptSources::Prompt::Item item;
        item.question = q.question;
        item.multi_select = q.multi_select;
        for (const auto& o : q.options) item.options.push_back(o.label);
        prompt.questions.push_back(std::move(item));
      }
      out.push_back(std::move(prompt));
    }
    return out;
  };
  phone_push::set_transcript_sources(std::move(s));
}

}  // namespace run
