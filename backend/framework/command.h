// The command table and dispatcher of the command edge: every call of a page
// enters here, is matched against the command table, has its arguments read
// by key and its caller's origin checked before the body runs, and runs
// synchronously, as a task, or on the blocking pool. Each subsystem declares
// its commands here (run::define), a row and its body side by side; the
// shell only calls every subsystem's register function once at start-up.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace run {

enum class RunMode { Sync, Task, Blocking };

// How a payload argument is read. The reasons of failed reads follow the JSON
// reader's wording ("invalid type: string \"x\", expected u16").
enum class ArgType {
  Any,         // any JSON value, null included
  String,
  Bool,
  U8, U16, U32, U64,
  I32, I64,
  F64,
  Object,      // a JSON object
  StringList,  // a list of strings
  Channel,     // an ordered channel reference "__CHANNEL__:<id>"
  Custom,      // checked by ArgSpec::check
};

struct ArgSpec {
  std::string key;
  ArgType type = ArgType::Any;
  bool optional = false;  // an absent key or null reads as none
  // For ArgType::Custom: the reason text when the value does not fit.
  std::function<std::optional<std::string>(const fw::Json&)> check = nullptr;
};

// Who may call a command. Local: only pages showing the application's own
// content (terminal::is_local_origin); any other page is refused with the
// guard's text after its arguments were read and before the body runs.
enum class Origin { Local, Any };

// A command's row: its name, how it runs, its payload keys in the order the
// body reads them, and who may call it.
struct CommandSpec {
  std::string name;
  RunMode mode;
  std::vector<ArgSpec> args;
  Origin origin = Origin::Local;
};

// Argument rows: a required key, or an optional one (absent or null reads as
// none).
ArgSpec req(std::string key, ArgType type = ArgType::Any);
ArgSpec opt(std::string key, ArgType type = ArgType::Any);

// Short names for writing rows: `using namespace run::rows;` in a register
// function, then {"name", Sync, {req("id", T::String)}}.
namespace rows {
using T = ArgType;
inline constexpr RunMode Sync = RunMode::Sync;
inline constexpr RunMode Task = RunMode::Task;
inline constexpr RunMode Blocking = RunMode::Blocking;
inline constexpr Origin AnyOrigin = Origin::Any;
using run::opt;
using run::req;
}  // namespace rows

// Every declared command (product and test-build rows), sorted by name.
std::vector<CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// What a body gets: the application, the calling view, and the arguments read
// by key (absent optional arguments are null).
struct Call {
  fw::App& app;
  std::shared_ptr<fw::Webview> webview;
  std::string command;
  fw::Json args = fw::Json::object();
  std::vector<std::pair<std::string, fw::Channel>> channels;

  const fw::Json& arg(const std::string& key) const;
  std::string str(const std::string& key) const;
  std::optional<std::string> opt_str(const std::string& key) const;
  bool boolean(const std::string& key) const;
  std::optional<bool> opt_bool(const std::string& key) const;
  uint64_t u64(const std::string& key) const;
  std::optional<uint64_t> opt_u64(const std::string& key) const;
  const fw::Channel* channel(const std::string& key) const;
  template <class T>
  T& state() const { return app.state<T>(); }
};

using Body = std::function<fw::Result<fw::Json>(Call&)>;

// Declares a product command: its row and its body, once at start-up, from
// the subsystem that owns the body. A second row under the same name is a
// programming fault (the process stops with the name).
void define(CommandSpec row, Body body);
// Declares a command the page may call whose body this build does not have:
// it answers, after the origin guard, a failure containing "not found".
void define_unbuilt(CommandSpec row);
bool has_body(std::string_view name);

// Test-build-only commands (ZK_TEST_BUILD); nothing in a product build. A
// test may declare the same name again: the last row and body hold.
void register_test_command(CommandSpec spec, Body body);

// Reads one argument; the failure is the full "invalid args ..." text.
fw::Result<fw::Json> read_arg(const CommandSpec& cmd, const ArgSpec& spec, const fw::Payload& payload);
// The JSON reader's description of a value ("integer `5`", "map", ...).
std::string describe_value(const fw::Json& v);

// The framework's invoke handler: true when the name is known and the call
// has been taken over (answered, or owned by a started task).
bool invoke_handler(fw::App& app, fw::InvokeCall& call);

}  // namespace run
