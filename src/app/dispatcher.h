#pragma once
// The command dispatcher: matches a request's name against the 36 commands,
// binds its arguments by key in table order, calls the body and answers
// exactly once. Synchronous commands run on the delivering thread and are
// answered before dispatch_command returns; asynchronous ones move the whole
// request into a task on the run time and are answered from there.

#include <memory>
#include <span>
#include <string_view>

#include "app/async_runtime.h"
#include "app/command_bodies.h"
#include "platform/shell.h"

namespace zv::app {

enum class CommandMode { sync, async };

struct CommandInfo {
  std::string_view name;
  CommandMode mode;
};

// The 36 commands in table order.
std::span<const CommandInfo> command_table();

class Dispatcher {
 public:
  // The commands of an empty body group bind their arguments and answer that
  // they are not built yet. The run time must outlive every task this
  // dispatcher spawns.
  Dispatcher(CommandBodies bodies, AsyncRuntime& runtime);

  // True when the name is one of the 36: the request has been taken over and
  // is (or will be) answered once. False: the request is left untouched, for
  // the shell to answer "Command <name> not found".
  bool dispatch_command(shell::Request& request) const;

  const CommandBodies& bodies() const { return bodies_; }
  AsyncRuntime& runtime() const { return runtime_; }

 private:
  CommandBodies bodies_;
  AsyncRuntime& runtime_;
};

// The program's one command handler: hands every request to the dispatcher.
shell::CommandHandler handle_invoke(std::shared_ptr<const Dispatcher> dispatcher);

// The two managed states the engine's commands bind, made by the engine; while
// it is not built, placeholders that `state` and `route` bind to all the same.
ManagedState make_engine_state(const CommandBodies& bodies);
ManagedState make_route_state(const CommandBodies& bodies);

}  // namespace zv::app
