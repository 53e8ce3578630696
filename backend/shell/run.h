// Start-up: builds the application in a fixed order and hands the main
// thread to the event loop.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "framework/app.h"

namespace run {

struct Options {
  // The harness writes its protocol on standard output: logs go to the file only.
  bool log_to_stdout = true;
  // The harness has no windows or tray: no set-up hook (it brings the
  // control socket up itself).
  bool run_setup_hook = true;
  // The platform's plugins by name (shell, opener, deep-link, updater,
  // process, dialog, notification); a name not given is a plugin without a
  // set-up step.
  std::map<std::string, fw::Plugin> platform_plugins;
};

// The generated application context: configuration, embedded assets,
// capability tables. Built once, on a thread with an 8 MiB stack.
fw::Context generated_context();

// What the GUI host shows of the application (names, main window, icon,
// content policy), from the compiled-in configuration.
fw::AppInfo app_info();

// Declares every command of every subsystem, rows with their bodies
// (idempotent).
void register_all_bodies();
// Hands the push sender its look-ups of tabs and transcripts
// (push_sources.cpp); part of register_all_bodies.
void install_push_sources();
// The rows of commands whose bodies this build lacks (unbuilt_commands.cpp).
void define_unbuilt_commands();

// Steps 1 to 14 of start-up with the given host; the build error is returned.
fw::Result<std::shared_ptr<fw::App>> build(std::unique_ptr<fw::Host> host, const Options& options);

// The product's start: builds with the GUI host and runs the event loop.
[[noreturn]] void run(std::unique_ptr<fw::Host> gui_host, Options options = {});

// The run-event handler (the exit sequence).
void on_run_event(fw::App& app, fw::RunEvent& ev);
// The set-up hook.
fw::Status setup_hook(fw::App& app);

}  // namespace run
