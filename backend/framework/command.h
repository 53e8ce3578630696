// The command table and dispatcher of the command edge: every call of a page
// enters here, is matched against the command table, has its arguments read
// by key before the body runs, and runs synchronously, as a task, or on the
// blocking pool. Subsystems register their bodies here (run::register_body)
// without knowing the shell; the shell installs the product's table.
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

struct CommandSpec {
  std::string name;
  RunMode mode;
  std::vector<ArgSpec> args;
};

// The table of the product's commands, in the order of their owners. The
// shell installs it once at start-up, before the first call; until then it
// is empty and every name is unknown.
void install_command_table(std::vector<CommandSpec> table);
const std::vector<CommandSpec>& command_table();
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

// Subsystems register their bodies at start-up; a command without a body
// answers, after the origin guard, a failure containing "not found".
void register_body(std::string_view name, Body body);
bool has_body(std::string_view name);

// Test-build-only commands outside the product table (ZK_TEST_BUILD).
void register_test_command(CommandSpec spec, Body body);

// Reads one argument; the failure is the full "invalid args ..." text.
fw::Result<fw::Json> read_arg(const CommandSpec& cmd, const ArgSpec& spec, const fw::Payload& payload);
// The JSON reader's description of a value ("integer `5`", "map", ...).
std::string describe_value(const fw::Json& v);

// The framework's invoke handler: true when the name is known and the call
// has been taken over (answered, or owned by a started task).
bool invoke_handler(fw::App& app, fw::InvokeCall& call);

}  // namespace run
