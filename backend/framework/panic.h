// Panics: failures the code does not handle. A C++ exception that escapes a
// task or a thread body, or a call of fw::panic, is reported through the
// process-wide panic hook (the crash hook wraps it) and unwinds that task only.
#pragma once
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace fw {

struct PanicInfo {
  // Text payload; std::nullopt when the payload was not text.
  std::optional<std::string> message;
  std::string file = "<unknown>";
  unsigned line = 0;
  unsigned column = 0;
  // The thread's name, std::nullopt for an unnamed thread.
  std::optional<std::string> thread_name;
  bool on_main_thread = false;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The hook that prints the standard report on standard error:
//   thread '<name>' panicked at <file>:<line>:<col>:\n<message>
PanicHook default_panic_hook();
// Takes the installed hook out, leaving the default in its place.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);
// Calls the installed hook (the default one when none was set).
void report_panic(const PanicInfo& info);

// An exception that carries where it was raised.
class Panic : public std::runtime_error {
 public:
  Panic(std::string message, std::source_location loc) : std::runtime_error(std::move(message)), loc_(loc) {}
  const std::source_location& where() const { return loc_; }

 private:
  std::source_location loc_;
};

[[noreturn]] void panic(std::string message, std::source_location loc = std::source_location::current());

// Thread identity, as the crash hook reports it.
void mark_main_thread();
bool is_main_thread();
void set_thread_name(std::string name);
std::optional<std::string> thread_name();

// Builds the report of the exception being handled (call inside a catch).
PanicInfo panic_info_from_current_exception();

// Runs fn; an escaping exception is reported as a panic and its message is
// returned (empty text when the payload was not text).
std::optional<std::string> catch_panic(const std::function<void()>& fn);

// std::terminate reports a panic first, then aborts as before.
void install_terminate_handler();

}  // namespace fw
