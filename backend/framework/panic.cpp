/*
 * Turns an escaped exception into a PanicInfo and hands it to one process-wide hook. catch_panic
 * and the terminate handler build the report inside a catch block and pass it to report_panic,
 * which runs a copy of the hook. The hook is shared under g_hook_mu, while the thread name and the
 * re-entry flag belong to each thread. Until mark_main_thread has run, is_main_thread is false on
 * every thread.
 */
#include "framework/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <pthread.h>

namespace fw {
namespace {

std::mutex g_hook_mu;
PanicHook g_hook;
std::atomic<std::thread::id> g_main_id{};
thread_local std::optional<std::string> t_name;
thread_local bool t_in_hook = false;

}  // namespace

PanicHook default_panic_hook() {
  return [](const PanicInfo& p) {
    std::string name = p.thread_name ? *p.thread_name : (p.on_main_thread ? "main" : "<unnamed>");
    std::string msg = p.message ? *p.message : "Box<dyn Any>";
    std::string text = fmt::format("\nthread '{}' panicked at {}:{}:{}:\n{}\n", name, p.file, p.line, p.column, msg);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
}

PanicHook take_panic_hook() {
  std::lock_guard lk(g_hook_mu);
  PanicHook h = g_hook ? std::move(g_hook) : default_panic_hook();
  // A moved-from std::function has an unspecified value; the reset makes report_panic fall back to
  // the default hook.
  g_hook = nullptr;
  return h;
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lk(g_hook_mu);
  g_hook = std::move(hook);
}

void report_panic(const PanicInfo& info) {
  // A panic raised inside the hook itself must not recurse.
  if (t_in_hook) return;
  t_in_hook = true;
  PanicHook h;
  {
    std::lock_guard lk(g_hook_mu);
    // Copied so that the hook runs without the lock and may itself call take_panic_hook or
    // set_panic_hook.
    h = g_hook;
  }
  if (!h) h = default_panic_hook();
  // An exception leaving the hook would skip the reset of t_in_hook and silence later reports on
  // this thread.
  try {
    h(info);
  } catch (...) {
  }
  t_in_hook = false;
}

void panic(std::string message, std::source_location loc) { throw Panic(std::move(message), loc); }

void mark_main_thread() { g_main_id.store(std::this_thread::get_id()); }
bool is_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }
void set_thread_name(std::string name) {
  // The system's name too (its first 15 bytes), so that profilers and
  // /proc tell the threads apart.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  t_name = std::move(name);
}
std::optional<std::string> thread_name() { return t_name; }

PanicInfo panic_info_from_current_exception() {
  PanicInfo info;
  info.thread_name = t_name;
  info.on_main_thread = is_main_thread();
  try {
    // Rethrows to sort by type; with no exception being handled this would terminate. Panic must
    // be caught before its base std::exception, or the location is lost.
    throw;
  } catch (const Panic& p) {
    info.message = p.what();
    info.file = p.where().file_name();
    info.line = p.where().line();
    info.column = p.where().column();
  } catch (const std::exception& e) {
    info.message = e.what();
  } catch (const std::string& s) {
    info.message = s;
  } catch (const char* s) {
    info.message = std::string(s ? s : "");
  } catch (...) {
    info.message = std::nullopt;
  }
  return info;
}

std::optional<std::string> catch_panic(const std::function<void()>& fn) {
  try {
    fn();
    return std::nullopt;
  } catch (...) {
    PanicInfo info = panic_info_from_current_exception();
    report_panic(info);
    return info.message.value_or("");
  }
}

void install_terminate_handler() {
  // Initialised on the first call only, so a repeated install does not record our own handler as
  // previous and recurse.
  static std::terminate_handler previous = std::get_terminate();
  std::set_terminate([] {
    if (auto ex = std::current_exception()) {
      try {
        std::rethrow_exception(ex);
      } catch (...) {
        report_panic(panic_info_from_current_exception());
      }
    } else {
      PanicInfo info;
      info.message = "terminate called without an active exception";
      info.thread_name = t_name;
      info.on_main_thread = is_main_thread();
      report_panic(info);
    }
    if (previous) previous();
    std::abort();
  });
}

}  // namespace fw
