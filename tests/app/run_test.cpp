/*
 * Drives run() from start to exit against a FakeShell and checks the exit code, the shell's log,
 * the reported error lines and the recorded command calls. The fixture's parts() returns a working
 * set of inputs; a test replaces the piece it is about, then moves the set into run(). Steps added
 * to the shell before run() act on the live app from inside it, including the exit request. Two
 * parameterized suites reuse the same fixture: one breaks a single start-up stage per row, the
 * other varies the command line.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "app/async_runtime.h"
#include "app/process_mode.h"
#include "app/run.h"
#include "platform/fake/shell/fake_shell.h"
#include "recording_bodies.h"
#include "reply_print.h"

namespace zv::app::testing {
namespace {

using shell::fake::FakeApp;
using shell::fake::FakeShell;

// The window is configured but not created at start, so "create_window main" gets into the log
// only through the set-up step. The label has to match the one that step looks up.
shell::ShellContext test_context() {
  shell::ShellContext context;
  context.identifier = "com.zorvelin.apo";
  shell::WindowConfig main;
  main.label = "main";
  main.create_at_start = false;
  context.windows.push_back(main);
  return context;
}

// run against a FakeShell, with recording bodies and set-up steps that make
// the window "main" and the tray.
class RunFixture : public ::testing::Test {
 protected:
  RunFixture() {
    // The shell's log names states by these strings; the registration test expects "manage
    // AudioEngineState" although the type behind it is TestEngineState.
    shell.name_state<TestEngineState>("AudioEngineState");
    shell.name_state<TestRouteState>("AudioRouteState");
    shell.name_state<WindowCloseState>("WindowCloseState");
  }

  // Each call builds a fresh set that refers to the fixture's shell, runtime, call log and error
  // list, so the set must not outlive the fixture.
  RunParts parts() {
    RunParts p(shell, runtime);
    p.generate_context = [](const AssetTable&) -> zv::Expected<shell::ShellContext, std::string> {
      return test_context();
    };
    p.bodies = recording_bodies(calls);
    p.setup.create_main_window = [](shell::App& app) -> shell::Status {
      const shell::WindowConfig* main = app.context().find_window("main");
      // This text comes back word for word in the report that the "no main window config" row
      // expects, so the two change together.
      if (main == nullptr) return zv::unexpected(shell::ShellError{"missing `main` window config"});
      auto made = app.create_window(*main);
      if (!made) return zv::unexpected(made.error());
      return {};
    };
    p.setup.setup_tray = [](shell::App& app) { return app.create_tray(shell::TrayConfig{}); };
    // Copies the line into a string, because the view need not stay valid after the call.
    p.write_error_line = [this](std::string_view line) { errors.emplace_back(line); };
    return p;
  }

  // With only the program name in the arguments, run() takes the normal mode.
  int run_normal(RunParts p) { return run({"zorvelin.exe"}, std::move(p)); }

  // Shared by the recording bodies and the tests, so a test can add its own entries and see them
  // in sequence with those of the bodies.
  std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
  FakeShell shell;
  AsyncRuntime runtime{2, 2};
  std::vector<std::string> errors;
};

TEST_F(RunFixture, RegistersInOrderBuildsAndRunsUntilTheExitRequest) {
  std::vector<std::string> log_when_context_built;
  RunParts p = parts();
  p.generate_context = [&](const AssetTable&) -> zv::Expected<shell::ShellContext, std::string> {
    // A snapshot of the log at the moment the context is asked for. Comparing it with the
    // registrations proves that all of them came earlier, which the final log alone would not
    // show.
    log_when_context_built = shell.log();
    return test_context();
  };
  // The capture takes the original step out before the assignment puts the wrapper in its place.
  // The wrapper notes the call, then still makes the real window, so the rest of the start goes on
  // as usual.
  p.setup.create_main_window = [this, make = std::move(p.setup.create_main_window)](shell::App& app) mutable {
    calls->add("create_main_window", {});
    return make(app);
  };
  shell.add_step([](FakeApp& app) { app.request_exit(0); });

  EXPECT_EQ(run_normal(std::move(p)), 0);

  const std::vector<std::string> registrations{"create_builder",
                                               "single_instance",
                                               "manage AudioEngineState",
                                               "manage AudioRouteState",
                                               "manage WindowCloseState",
                                               "window_listener",
                                               "setup",
                                               "command_handler"};
  EXPECT_EQ(log_when_context_built, registrations);
  // The window and the tray come after "run", which shows that the set-up steps are carried out
  // once the app is running and not while it is built.
  std::vector<std::string> whole = registrations;
  for (const char* entry : {"build", "run", "create_window main", "create_tray"}) whole.emplace_back(entry);
  EXPECT_EQ(shell.log(), whole);
  EXPECT_TRUE(errors.empty());
  ASSERT_NE(shell.app(), nullptr);
  EXPECT_EQ(shell.app()->run_events(),
            (std::vector<shell::RunEvent::Kind>{shell::RunEvent::Kind::ready, shell::RunEvent::Kind::exit_requested,
                                                shell::RunEvent::Kind::exit}));
  // A device an earlier run left behind is given back before the window can ask
  // for anything; on the exit event, once each, the engine's streams are released,
  // then the device this run saved is put back.
  std::vector<std::string> commands;
  // Only the names are compared, and the whole list must match, so a hook called twice or an extra
  // command fails the test too.
  for (const auto& call : calls->calls()) commands.push_back(call.command);
  EXPECT_EQ(commands, (std::vector<std::string>{"restore_route_at_start", "create_main_window", "stop_engine_on_exit",
                                                "restore_route_on_exit"}));
}

TEST_F(RunFixture, TheExitCodeIsTheRequestedOne) {
  // A code other than 0 shows that the requested value is passed on and is not just the normal
  // result.
  shell.add_step([](FakeApp& app) { app.request_exit(3); });
  EXPECT_EQ(run_normal(parts()), 3);
}

TEST_F(RunFixture, CommandsReachTheDispatcherWithTheStatesAlreadyManaged) {
  std::uint64_t status = 0;
  std::uint64_t unknown = 0;
  shell.add_step([&](FakeApp& app) {
    // invoke returns an id, not the reply; the replies are looked up by that id after run() has
    // ended, when the app can still be reached through the shell.
    status = app.invoke("audio_engine_status", json::Value(json::Object{}));
    unknown = app.invoke("no_such_command", json::Value(json::Object{}));
    app.request_exit(0);
  });
  EXPECT_EQ(run_normal(parts()), 0);
  FakeApp& app = *shell.app();
  // The recording body reads the marker through the state pointer before it answers, so this reply
  // also depends on the engine state being managed by then.
  EXPECT_EQ(app.replies_for(status),
            (std::vector<shell::Reply>{{shell::Reply::Kind::result, R"("audio_engine_status reached")"}}));
  EXPECT_EQ(app.replies_for(unknown),
            (std::vector<shell::Reply>{{shell::Reply::Kind::error, R"("Command no_such_command not found")"}}));
}

TEST_F(RunFixture, WindowEventsReachTheHandlerWithTheCloseState) {
  RunParts p = parts();
  p.on_window_event = [](WindowCloseState& close, shell::Window& window, shell::WindowEvent& event) {
    // Other events pass untouched, and so does a close once it is allowed; only a close request
    // before that is stopped and turned into hiding the window.
    if (event.kind() != shell::WindowEvent::Kind::close_requested || close.close_allowed.load()) return;
    event.prevent_close();
    (void)window.hide();
  };
  // Both flags start at the opposite of what is expected, so the test fails if the step never
  // runs.
  bool first_close_went_through = true;
  bool second_close_went_through = false;
  shell.add_step([&](FakeApp& app) {
    first_close_went_through = app.raise_window_event("main", shell::WindowEvent::Kind::close_requested);
    // Changes the managed state, not a copy, so the handler sees it at the next event: the first
    // close is held back, the second goes through.
    app.state<WindowCloseState>()->close_allowed.store(true);
    second_close_went_through = app.raise_window_event("main", shell::WindowEvent::Kind::close_requested);
    app.request_exit(0);
  });
  EXPECT_EQ(run_normal(std::move(p)), 0);
  EXPECT_FALSE(first_close_went_through);
  EXPECT_TRUE(second_close_went_through);
}

TEST_F(RunFixture, TheContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
  // Starts as the id that stands for no thread; the later check against that value shows that the
  // function was called at all.
  std::thread::id context_thread;
#if defined(__linux__)
  std::size_t stack_bytes = 0;
#endif
  RunParts p = parts();
  p.generate_context = [&](const AssetTable&) -> zv::Expected<shell::ShellContext, std::string> {
    context_thread = std::this_thread::get_id();
#if defined(__linux__)
    pthread_attr_t attributes;
    // Asks for the real attributes of the running thread, which measures the stack it got and not
    // the one requested. A failed query leaves the size at 0, and the comparison below then fails.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &stack_bytes);
      pthread_attr_destroy(&attributes);
    }
#endif
    return test_context();
  };
  shell.add_step([](FakeApp& app) { app.request_exit(0); });
  EXPECT_EQ(run_normal(std::move(p)), 0);
  EXPECT_NE(context_thread, std::thread::id());
  EXPECT_NE(context_thread, std::this_thread::get_id());
#if defined(__linux__)
  EXPECT_EQ(stack_bytes, 8u * 1024 * 1024);
#endif
}

TEST_F(RunFixture, TheContextThreadIsAskedForByNameAndSize) {
  std::string name;
  std::size_t size = 0;
  RunParts p = parts();
  // Stands in for the thread starter and runs the body at once on the calling thread. The body
  // must be called, since it is what produces the context; the spec is noted first.
  p.run_on_thread = [&](const ThreadSpec& spec, zv::MoveFunction<void()> body) -> zv::Expected<void, std::string> {
    name = spec.name;
    size = spec.stack_bytes;
    body();
    return {};
  };
  shell.add_step([](FakeApp& app) { app.request_exit(0); });
  EXPECT_EQ(run_normal(std::move(p)), 0);
  EXPECT_EQ(name, "shell-context");
  // 8 * 1024 * 1024 = 8388608 bytes.
  EXPECT_EQ(size, 8388608u);
}

// ---- Start-up failures ---------------------------------------------------------

struct StartupFailure {
  // Describes the failing stage in words and is also turned into the test's name, so labels must
  // stay distinct after that change.
  const char* label;
  // Runs after parts() and before run(), so it can replace a step or set a failure on the shell,
  // but the app does not exist yet.
  std::function<void(RunParts&, FakeShell&)> arrange;
  std::string report;
  // Shows how far the start got: the last entry is the last thing the shell was asked to do before
  // the failure.
  std::vector<std::string> log_tail;  // the last entries of the shell's log
};

class StartupFailures : public RunFixture, public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(StartupFailures, ReportOneLineAndExitWith101) {
  RunParts p = parts();
  GetParam().arrange(p, shell);
  // If the start got through despite the arranged failure, this request would end the run with 0,
  // so 101 can come only from the failure.
  shell.add_step([](FakeApp& app) { app.request_exit(0); });
  EXPECT_EQ(run_normal(std::move(p)), 101);
  // Compares the whole list, so a second line or a missing one fails as well as a wrong text.
  EXPECT_EQ(errors, std::vector<std::string>{GetParam().report});
  const auto& log = shell.log();
  // Must stop the test here, because stepping back from the end by more entries than the log has
  // would be undefined.
  ASSERT_GE(log.size(), GetParam().log_tail.size());
  EXPECT_EQ(std::vector<std::string>(log.end() - GetParam().log_tail.size(), log.end()), GetParam().log_tail);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupFailures,
    ::testing::Values(
        StartupFailure{"thread cannot be created",
                       [](RunParts& p, FakeShell&) {
                         // Never calls the body and returns an error, whose text must appear after
                         // the fixed start of the report. The tail shows that the thread is asked
                         // for only after the last registration.
                         p.run_on_thread = [](const ThreadSpec&,
                                              zv::MoveFunction<void()>) -> zv::Expected<void, std::string> {
                           return zv::unexpected(std::string("Resource temporarily unavailable (os error 11)"));
                         };
                       },
                       "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)",
                       {"command_handler"}},
        StartupFailure{"context fails",
                       [](RunParts& p, FakeShell&) {
                         p.generate_context = [](const AssetTable&) -> zv::Expected<shell::ShellContext, std::string> {
                           // This reason does not appear in the report, which stays the same
                           // whatever made the context fail.
                           return zv::unexpected(std::string("no icon"));
                         };
                       },
                       "the generated shell context failed during its creation",
                       {"command_handler"}},
        StartupFailure{"context throws",
                       [](RunParts& p, FakeShell&) {
                         p.generate_context = [](const AssetTable&) -> zv::Expected<shell::ShellContext, std::string> {
                           // An exception leaving a thread's function would end the process, so
                           // the ordinary report here shows that it is caught and treated like a
                           // returned error.
                           throw std::runtime_error("bad");
                         };
                       },
                       "the generated shell context failed during its creation",
                       {"command_handler"}},
        StartupFailure{"build fails",
                       [](RunParts&, FakeShell& shell) { shell.fail_build = "the web view runtime is missing"; },
                       "error while building Zorvelin: the web view runtime is missing",
                       {"command_handler", "build"}},
        StartupFailure{"no main window config",
                       [](RunParts& p, FakeShell&) {
                         p.generate_context = [](const AssetTable&) -> zv::Expected<shell::ShellContext, std::string> {
                           shell::ShellContext context = test_context();
                           // The lookup is case-sensitive: "Main" is not found as "main", so the
                           // step fails before any window is asked for and the log stops at "run".
                           context.windows.front().label = "Main";
                           return context;
                         };
                       },
                       "Failed to setup app: error encountered during setup hook: missing `main` window config",
                       {"build", "run"}},
        StartupFailure{"window cannot be made, so no tray",
                       [](RunParts& p, FakeShell& shell) {
                         p.setup.create_main_window = [&shell](shell::App& app) -> shell::Status {
                           // The failure is set on the app, which first exists when the set-up
                           // step runs; that is why it is set in the step and not directly in the
                           // arranging function.
                           shell.app()->fail_create_window = "unable to find a writable WebView2 data directory (a)";
                           auto made = app.create_window(*app.context().find_window("main"));
                           if (!made) return zv::unexpected(made.error());
                           return {};
                         };
                       },
                       "Failed to setup app: error encountered during setup hook: unable to find a writable WebView2 "
                       "data directory (a)",
                       {"run", "create_window main"}},
        StartupFailure{"tray cannot be made",
                       [](RunParts& p, FakeShell& shell) {
                         // Replaces only the tray step, so the window is made first and its entry
                         // stands before "create_tray" in the tail.
                         p.setup.setup_tray = [&shell](shell::App& app) {
                           shell.app()->fail_create_tray = "no notification area";
                           return app.create_tray(shell::TrayConfig{});
                         };
                       },
                       "Failed to setup app: error encountered during setup hook: no notification area",
                       {"create_window main", "create_tray"}}),
    [](const ::testing::TestParamInfo<StartupFailure>& param_info) {
      std::string name;
      for (char ch : std::string(param_info.param.label))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(RunFixture, ASecondCopyHandsOverAndEndsWithZero) {
  // Has to be set before run(). The second copy then hands over instead of building: no app
  // exists, nothing is reported, and the code is 0 because this is no failure.
  shell.another_copy_running = true;
  EXPECT_EQ(run_normal(parts()), 0);
  EXPECT_EQ(shell.app(), nullptr);
  EXPECT_EQ(shell.log().back(), "hand_over");
  EXPECT_TRUE(errors.empty());
  // The running copy's route is its own: a second start gives nothing back.
  EXPECT_TRUE(calls->calls().empty());
}

// ---- The mode switch -----------------------------------------------------------

struct ModeCase {
  // The full argument list, with the program name in first place.
  std::vector<std::string> args;
  ProcessMode mode;
};

class ModeSwitch : public RunFixture, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeSwitch, SelectsTheFinishingModeOnlyForTheExactSwitchAfterTheProgramName) {
  // Checks the choice by itself first, then below that run() acts on it.
  EXPECT_EQ(select_process_mode(GetParam().args), GetParam().mode);

  RunParts p = parts();
  // 7 differs from the 0 of a normal run and the 101 of a failed start, so it can come only from
  // this function.
  p.finish_apo_setup = [] { return 7; };
  shell.add_step([](FakeApp& app) { app.request_exit(0); });
  const int code = run(GetParam().args, std::move(p));
  if (GetParam().mode == ProcessMode::finish_apo_setup) {
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(shell.log().empty()) << "nothing of the shell is made in the finishing mode";
  } else {
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(shell.log().empty());
  }
}

// The switch counts at any place after the first argument, and repeating it changes nothing. As
// the first argument it is taken for the program name. Different case, an added value, a missing
// letter or a leading space all leave the normal mode. The last row is the 18 characters of the
// switch plus a zero byte, 19 in all: a comparison that stopped at the zero would wrongly match.
INSTANTIATE_TEST_SUITE_P(
    Table, ModeSwitch,
    ::testing::Values(ModeCase{{"zorvelin.exe", "--finish-apo-setup"}, ProcessMode::finish_apo_setup},
                      ModeCase{{"zorvelin.exe", "a", "--finish-apo-setup", "b"}, ProcessMode::finish_apo_setup},
                      ModeCase{{"zorvelin.exe", "--finish-apo-setup", "--finish-apo-setup"},
                               ProcessMode::finish_apo_setup},
                      ModeCase{{"zorvelin.exe"}, ProcessMode::normal},
                      ModeCase{{"--finish-apo-setup"}, ProcessMode::normal},
                      ModeCase{{"zorvelin.exe", "--FINISH-APO-SETUP"}, ProcessMode::normal},
                      ModeCase{{"zorvelin.exe", "--finish-apo-setup=1"}, ProcessMode::normal},
                      ModeCase{{"zorvelin.exe", "finish-apo-setup"}, ProcessMode::normal},
                      ModeCase{{"zorvelin.exe", "--finish-apo-setu"}, ProcessMode::normal},
                      ModeCase{{"zorvelin.exe", " --finish-apo-setup"}, ProcessMode::normal},
                      ModeCase{{"zorvelin.exe", std::string("--finish-apo-setup\0", 19)}, ProcessMode::normal}));

}  // namespace
}  // namespace zv::app::testing
