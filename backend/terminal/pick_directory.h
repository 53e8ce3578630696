// The native folder chooser, for picking a project folder.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "framework/desktop.h"

namespace pick_directory {

// Shows a single-folder chooser (no title, no starting folder) through the
// dialog facility and waits for its answer: the folder as text (invalid
// UTF-8 replaced), or none when the user cancelled, there is no dialog
// facility, or the answer never came. Blocks: call it on the blocking pool.
std::optional<std::string> pick(const std::shared_ptr<fw::desktop::Dialogs>& dialogs);

// A dialog facility whose folder chooser answers at once with `answer`
// (none: cancelled), from a thread of its own as the real one answers from
// the main thread. For test builds and tests.
std::shared_ptr<fw::desktop::Dialogs> stand_in(std::optional<std::string> answer);

}  // namespace pick_directory
