#include "terminal/pick_directory.h"

#include <future>
#include <thread>

#include "framework/text.h"

namespace pick_directory {
namespace {

// The one-shot channel: the chooser's callback sends into it; a callback
// destroyed without sending closes it, which reads as nothing chosen.
struct Sender {
  std::shared_ptr<std::promise<std::optional<std::string>>> promise =
      std::make_shared<std::promise<std::optional<std::string>>>();
  void send(std::optional<std::string> v) const {
    try {
      promise->set_value(std::move(v));
    } catch (const std::future_error&) {
      // Already answered: the chooser answers once.
    }
  }
};

}  // namespace

std::optional<std::string> pick(const std::shared_ptr<fw::desktop::Dialogs>& dialogs) {
  if (!dialogs || !dialogs->pick) return std::nullopt;
  std::future<std::optional<std::string>> answer;
  {
    Sender sender;
    answer = sender.promise->get_future();
    fw::desktop::FileDialog dialog;
    dialog.directory = true;
    dialogs->pick(std::move(dialog), [sender](std::optional<std::string> chosen) { sender.send(std::move(chosen)); });
  }
  try {
    auto chosen = answer.get();
    if (!chosen) return std::nullopt;
    return text::lossy_utf8(*chosen);
  } catch (const std::future_error&) {
    return std::nullopt;  // the channel closed without an answer
  }
}

std::shared_ptr<fw::desktop::Dialogs> stand_in(std::optional<std::string> answer) {
  auto d = std::make_shared<fw::desktop::Dialogs>();
  d->pick = [answer](fw::desktop::FileDialog, std::function<void(std::optional<std::string>)> done) {
    std::thread([answer, done = std::move(done)] { done(answer); }).detach();
  };
  return d;
}

}  // namespace pick_directory
