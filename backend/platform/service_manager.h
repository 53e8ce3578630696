// A per-user background job that outlives the application: registered with
// the user's service manager, started at once, restarted whenever it ends
// (at least 10 s apart), and listed for the automation report.
//
// Three forms, one per kind of machine:
//  - Launchd (macOS): a property list in ~/Library/LaunchAgents driven by
//    /bin/launchctl in the "gui/<uid>" domain.
//  - Systemd: a unit ~/.config/systemd/user/<label>.service driven by
//    `systemctl --user`, where a user manager answers.
//  - Keeper: everywhere else, a small shell script of our own
//    (~/.zeb-korvane/services/<label>.sh) run detached in its own session.
//    It holds an exclusive lock on <label>.lock while it lives (that lock is
//    what "loaded" means), writes its pid to <label>.pid and the job's to
//    <label>.child, and restarts the job when it ends.
//
// Every operation is a plain call that blocks until the tool it runs ends
// (a few seconds at most); none keeps state between calls.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace service_manager {

enum class Form { Launchd, Systemd, Keeper };

// The form this machine uses: Launchd on macOS; Systemd when
// `systemctl --user` answers; else Keeper. Worked out once per process.
Form form();

// What a job runs and where its output goes.
struct Job {
  std::string label;
  std::vector<std::string> program;  // argv, program first
  std::string home;                  // HOME of the job and its working folder
  std::string path;                  // PATH of the job
  std::string log;                   // standard output and error are appended here
};

// "&", "<", ">" and the double quote as XML entities, in that order;
// apostrophes stay.
std::string xml_escape(std::string_view text);

// The job definition as the given form writes it (property list, unit file or
// keeper script); text only, nothing is written. A unit file refuses values
// systemd cannot read back as they are (not UTF-8, control characters, a
// trailing blank or backslash) with an error naming the value.
fw::Result<std::string> render(Form form, const Job& job);

// Where the given form keeps the definition of `label` under `home`.
std::filesystem::path definition_path(Form form, const std::string& home, const std::string& label);

// "gui/" and the real user id.
std::string domain();

// The operations, each for this machine's form. `home` locates the keeper's
// files; the other forms ignore it. True only when the operation worked.
bool loaded(const std::string& home, const std::string& label);
// Registers the definition at `definition` and starts the job.
bool bootstrap(const std::string& home, const std::string& label, const std::filesystem::path& definition);
// Stops the job and unregisters it (the definition file stays).
bool bootout(const std::string& home, const std::string& label);
// Ends the running job, if any, and starts it again at once.
bool kickstart(const std::string& home, const std::string& label);

// The live jobs as three tab-separated columns (pid or "-", last exit status,
// label) after a header line, the way `launchctl list` prints them.
std::string list(const std::string& home);

#ifdef ZK_TEST_BUILD
namespace testing {
void set_form(Form form);
}
#endif

}  // namespace service_manager
