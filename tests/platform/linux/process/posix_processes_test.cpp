/*
 * Runs real programs through PosixProcesses and checks what they received, answered and left
 * behind. The fixture gives a test its own folder, where shell scripts serve as the programs and,
 * placed first in PATH, as xdg-open and pkexec. Waited runs are judged by their exit code and
 * output; detached and elevated starts may answer earlier, so their scripts write a report under a
 * temporary name and rename it, and the test polls for it. Tests that change the environment,
 * which the whole process shares, restore it before they assert, since a failed ASSERT leaves the
 * test at once.
 */
#include "platform/linux/process/posix_processes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "../../process_start_outcome.h"
#include "base/os_error.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, the same as an empty file; ends_soon counts on
// this for a process that has left /proc.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for a file that a detached child writes; detached starts answer before the child ran.
std::string wait_for_file(const fs::path& path) {
  // 250 rounds of 20 ms give the child about 5 s.
  for (int i = 0; i < 250; ++i) {
    if (fs::exists(path)) {
      std::string text = read_text(path);
      // The final newline marks a finished report, so a script whose report lacks one would be
      // waited for in vain.
      if (!text.empty() && text.back() == '\n') return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Running out of time shows as empty text, which then fails the caller's comparison with the
  // expected report.
  return "";
}

// Whether the process is gone or dead (a zombie nobody reaped yet) within 10 s:
// a kill takes effect after the call that sent it returns.
bool ends_soon(pid_t pid) {
  const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 500; ++i) {
    const std::string text = read_text(stat);
    // No stat file means the process is gone and has been reaped.
    if (text.empty()) return true;
    // The command name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the last one is the mark to count from. In "123 (sleep) Z 1" it is at index 10 and the
    // state letter at 12.
    const std::size_t state = text.rfind(')');
    if (state != std::string::npos && state + 2 < text.size() && text[state + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class PosixProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs running side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("zv-process-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a folder left by an earlier run that was cut off may still
    // be here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary, closed at the end of its statement: Linux refuses to execute a file
  // that is still open for writing. A second script of the same name replaces the first.
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  fs::path dir_;
  PosixProcesses processes_;
};

// printf applies its format again for each further argument, so the brackets show where one
// argument ends and the next begins, and the empty one still appears as [].
TEST_F(PosixProcessesTest, ArgumentsArriveExactlyAsGiven) {
  const std::vector<std::string> args = {"two words", "a\"b'c", "$(id)", "; echo injected", "&|%^\"", "", "*"};
  auto run = processes_.run_hidden("/usr/bin/printf", [&] {
    // The doubled backslash hands printf a backslash and an n, which it turns into the newline
    // itself.
    std::vector<std::string> all{"[%s]\\n"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }());
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 0u);
  EXPECT_EQ(run->stdout_bytes, "[two words]\n[a\"b'c]\n[$(id)]\n[; echo injected]\n[&|%^\"]\n[]\n[*]\n");
  EXPECT_EQ(run->stderr_bytes, "");
}

// The system reads each text up to its first NUL: a start whose file, folder or
// argument holds one is refused, never run with the text cut short.
TEST_F(PosixProcessesTest, ANulInsideIsRefusedNotCut) {
  // The script would end with its first argument as exit code, so an argument cut to "0" would
  // look like a successful run.
  const fs::path prog = script("exit.sh", "exit \"$1\"\n");
  // The literal is in two pieces because \05 in one would be read as a single octal escape. The
  // length of 3 is needed as well: without it the string would end at the NUL.
  const std::string cut_arg(
      "0\0"
      "5",
      3);
  fs::path cut_prog = prog;
  // Cut at its NUL this path is the script itself, which exists and would run.
  cut_prog += std::string("\0x", 2);
  // Cut at its NUL this is the folder a, which the test never creates, so changing to it would
  // give ENOENT and not the expected EINVAL.
  const fs::path cut_folder = dir_ / std::string("a\0b", 3);
  // Every start with the NUL somewhere; each answers its error, or nothing when it ran.
  struct Start {
    const char* name;
    std::function<std::optional<int>()> start;
  };
  using test::elevated_start_error_code;
  using test::start_error_code;
  const std::vector<Start> starts = {
      {"hidden run, argument", [&] { return start_error_code(processes_.run_hidden(prog, {cut_arg})); }},
      {"hidden run, file", [&] { return start_error_code(processes_.run_hidden(cut_prog, {"0"})); }},
      {"run and wait, argument", [&] { return start_error_code(processes_.run_and_wait(prog, {cut_arg}, dir_)); }},
      {"run and wait, folder", [&] { return start_error_code(processes_.run_and_wait(prog, {"0"}, cut_folder)); }},
      {"detached, argument", [&] { return start_error_code(processes_.start_detached(prog, {cut_arg}, {})); }},
      {"detached, folder",
       [&] {
         return start_error_code(processes_.start_detached(prog, {"0"}, {cut_folder, false}));
       }},
      {"elevated run, argument",
       [&] { return elevated_start_error_code(processes_.run_elevated_and_wait(prog, {cut_arg}, 10000)); }},
      {"elevated start, argument",
       [&] { return elevated_start_error_code(processes_.start_elevated(prog, {cut_arg})); }},
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.start(), std::optional<int>(EINVAL));
  }
  // The table compares codes only; this start is repeated to see the message that goes with the
  // code.
  auto hidden = processes_.run_hidden(prog, {cut_arg});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message, os_error_text(EINVAL));
}

// A limited run answers like a plain one within its limit; a program still
// running at the limit is ended by its id, and the run says it timed out.
TEST_F(PosixProcessesTest, ALimitedHiddenRunEndsAProgramThatOutlivesIt) {
  // The limit of a minute is far beyond what the script needs, and its exit code 3 is a result,
  // not an error.
  auto quick = processes_.run_hidden_limited(script("quick.sh", "echo out\nexit 3\n"), {}, 60000);
  ASSERT_TRUE(quick) << quick.error().message;
  EXPECT_EQ(quick->exit_code, 3u);
  EXPECT_EQ(quick->stdout_bytes, "out\n");

  // A program it started, holding the output open too, is ended with it.
  const fs::path id_file = dir_ / "hanging.pid";
  const fs::path child_file = dir_ / "child.pid";
  // $! is the id of the background sleep and $$ that of the shell. The closing exec keeps the
  // shell's id, so the first file names the very process that was started. The background sleep
  // inherits the output pipe and would hold it open for 600 s.
  const fs::path hanging = script("hanging.sh", "sleep 600 &\necho $! > '" + child_file.string() + "'\necho $$ > '" +
                                                    id_file.string() + "'\nexec sleep 600\n");
  // Two seconds leave the script time to write both ids before it is ended.
  auto ended = processes_.run_hidden_limited(hanging, {}, 2000);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().timed_out);
  for (const fs::path& file : {id_file, child_file}) {
    const std::string id = read_text(file);
    ASSERT_TRUE(!id.empty() && id.back() == '\n') << file;
    const pid_t pid = std::stoi(id);
    // An EXPECT, so that a failure still reaches the kill below and no sleep outlives the test by
    // minutes.
    EXPECT_TRUE(ends_soon(pid)) << file;
    ::kill(pid, SIGKILL);
  }
}

TEST_F(PosixProcessesTest, OutcomesOfHiddenRuns) {
  struct Case {
    std::string body;
    std::uint32_t exit_code;
    std::string out;
    std::string err;
  };
  // A program ended by a signal has no exit code of its own and is reported as 128 plus the
  // signal's number: TERM is 15, which gives 143. The octal bytes 377 and 376 are not valid UTF-8
  // and must come back unchanged.
  const Case cases[] = {
      {"exit 7\n", 7, "", ""},
      {"printf out; printf err >&2; exit 0\n", 0, "out", "err"},
      // Standard input is empty: a reader sees its end at once.
      {"cat; echo done\n", 0, "done\n", ""},
      {"printf '\\377\\376 raw'\n", 0, "\xff\xfe raw", ""},
      {"kill -TERM $$\n", 128 + 15, "", ""},
  };
  for (const Case& c : cases) {
    auto run = processes_.run_hidden(script("case.sh", c.body), {});
    ASSERT_TRUE(run) << c.body << run.error().message;
    EXPECT_EQ(run->exit_code, c.exit_code) << c.body;
    EXPECT_EQ(run->stdout_bytes, c.out) << c.body;
    EXPECT_EQ(run->stderr_bytes, c.err) << c.body;
  }
}

TEST_F(PosixProcessesTest, BothPipesAreDrainedTogether) {
  // Far more than a pipe holds, on standard error first: reading standard output
  // alone until its end would leave the child blocked forever.
  auto run = processes_.run_hidden(
      script("big.sh", "head -c 3000000 /dev/zero | tr '\\0' e >&2\nhead -c 2000000 /dev/zero | tr '\\0' o\n"), {});
  ASSERT_TRUE(run) << run.error().message;
  // A Linux pipe holds 65536 bytes by default, so this output fills it dozens of times; comparing
  // whole strings also catches a chunk that was lost or landed in the other stream.
  EXPECT_EQ(run->stderr_bytes, std::string(3000000, 'e'));
  EXPECT_EQ(run->stdout_bytes, std::string(2000000, 'o'));
}

TEST_F(PosixProcessesTest, StartedProgramsInheritNoDescriptors) {
  // Without close-on-exec, as some libraries leave their sockets.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are the standard streams, which the child has anyway; only a higher one can
  // show up as inherited.
  ASSERT_GE(leaked, 3);
  // $$ is the shell's own id, so a descriptor passed on to it would add a line to the listing.
  auto run = processes_.run_hidden("/bin/sh", {"-c", "ls /proc/$$/fd"});
  ::close(leaked);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->stdout_bytes, "0\n1\n2\n");
}

TEST_F(PosixProcessesTest, FailedStartsGiveTheSystemText) {
  // The messages are those of ENOENT and EACCES, so the reason the system gave for the failed
  // start has to reach the caller.
  auto missing = processes_.run_hidden(dir_ / "no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  // A folder of that name is not a program.
  auto folder = processes_.run_and_wait(dir_, {}, {});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Permission denied (os error 13)");

  // The program exists, so the error can only come from the working folder. A detached start
  // reports this too, although it does not wait for the program's end.
  auto bad_folder = processes_.start_detached("/bin/true", {}, {dir_ / "no-such-folder", false});
  ASSERT_FALSE(bad_folder);
  EXPECT_EQ(bad_folder.error().message, "No such file or directory (os error 2)");
}

TEST_F(PosixProcessesTest, WorkingFolderOfStartedPrograms) {
  const fs::path work = dir_ / "work folder";
  fs::create_directories(work);
  const fs::path report = dir_ / "pwd.txt";
  // The rename makes the report appear under its final name in one step, with its content
  // complete. The argument is an absolute path, so the report lands in the same place whatever the
  // working folder is.
  const fs::path prog = script("pwd.sh", "pwd > \"$1.part\" && mv \"$1.part\" \"$1\"\n");

  ASSERT_TRUE(processes_.start_detached(prog, {report.string()}, {work, true}));
  EXPECT_EQ(wait_for_file(report), work.string() + "\n");
  // Without this the second check could pass on the report of the first start.
  fs::remove(report);

  // This call returns only after the script has ended, so the report is read directly, without
  // polling.
  auto waited = processes_.run_and_wait(prog, {report.string()}, work);
  ASSERT_TRUE(waited) << waited.error().message;
  EXPECT_EQ(*waited, 0u);
  EXPECT_EQ(read_text(report), work.string() + "\n");
}

TEST_F(PosixProcessesTest, WebAddressIsOneArgumentOfXdgOpen) {
  // A recording xdg-open found first in PATH stands in for the desktop's.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path report = dir_ / "xdg.txt";
  {
    // The script writes the number of its arguments and then one argument per line. An address
    // split at its space would therefore begin with 2 instead of 1.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << report.string()
                                    << ".part'\nmv '" << report.string() << ".part' '" << report.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The old PATH stays behind the new folder, because the script itself still has to find mv.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  // The space, quotes, ampersand, bar and caret mean something to a shell, and %20 must be neither
  // decoded nor encoded again.
  const std::string url = "https://zorvelin.example/a b?x=1&y=2|3%20^\"q\"";
  auto opened = processes_.open_web_address(url);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(wait_for_file(report), "1\n" + url + "\n");
}

TEST_F(PosixProcessesTest, RevealOpensTheFilesFolderWithXdgOpen) {
  // xdg-open cannot select a file: the recording stand-in must get the folder.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path report = dir_ / "reveal.txt";
  {
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << report.string()
                                    << ".part'\nmv '" << report.string() << ".part' '" << report.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // Neither this file nor its folder is ever created: what counts is the argument xdg-open
  // receives, with the space in the folder's name intact.
  const fs::path file = dir_ / "down loads" / "EqualizerAPO-x64-1.4.2.exe";
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  auto revealed = processes_.reveal_file(file);
  // With a folder that holds nothing as the whole PATH, no xdg-open can be found, and the failure
  // belongs to the start step with code 2, ENOENT.
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  ::setenv("PATH", empty.string().c_str(), 1);
  auto missing = processes_.reveal_file(file);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(revealed) << revealed.error().message;
  EXPECT_EQ(wait_for_file(report), "1\n" + (dir_ / "down loads").string() + "\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, RevealError::Step::start);
  EXPECT_EQ(missing.error().code, 2u);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST_F(PosixProcessesTest, ElevatedRunsWhenAlreadyRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: elevation would ask through pkexec";
  EXPECT_TRUE(processes_.is_elevated());
  auto code = processes_.run_elevated_and_wait(script("code.sh", "exit \"$1\"\n"), {"3"}, 10000);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3u);

  // The sleep lasts ten times the limit of 100 ms, yet ends by itself after a second, so nothing
  // lingers even if it is left running.
  auto late = processes_.run_elevated_and_wait(script("slow.sh", "exec sleep 1\n"), {}, 100);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().failure, ElevatedRunFailure::timed_out);

  const fs::path report = dir_ / "elevated.txt";
  ASSERT_TRUE(processes_.start_elevated(script("mark.sh", "echo \"$1\" > \"$2.part\" && mv \"$2.part\" \"$2\"\n"),
                                        {"started", report.string()}));
  EXPECT_EQ(wait_for_file(report), "started\n");

  // The missing program is reported as a failed start with the system's code 2, apart from the
  // timeout above.
  auto missing = processes_.start_elevated(dir_ / "no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().failure, ElevatedRunFailure::start_failed);
  EXPECT_EQ(missing.error().os_code, 2u);
}

TEST_F(PosixProcessesTest, ElevationThroughPkexecAwaitsItsAnswer) {
  // Recording stand-ins for pkexec, found first in PATH: two refuse as pkexec does
  // (126: the user dismissed the dialog; 127: not authorised, or no authority to
  // ask), one allows after a pause.
  struct Refusal {
    int exit_code;
    ElevatedRunFailure failure;
    std::uint32_t os_code;
  };
  // Exit code 126 is the user's own choice and carries no system code; 127 counts as a failed
  // start with EACCES.
  const std::vector<Refusal> refusals = {
      {126, ElevatedRunFailure::cancelled, 0},
      {127, ElevatedRunFailure::start_failed, EACCES},
  };
  const fs::path allowing = dir_ / "allowing";
  fs::create_directories(allowing);
  for (const Refusal& r : refusals) {
    const fs::path folder = dir_ / ("refusing-" + std::to_string(r.exit_code));
    fs::create_directories(folder);
    std::ofstream(folder / "pkexec") << "#!/bin/sh\nexit " << r.exit_code << "\n";
    fs::permissions(folder / "pkexec", fs::perms::owner_all);
  }
  // The script then runs the rest of its command line in its own place, so the program's exit code
  // becomes that of pkexec.
  std::ofstream(allowing / "pkexec") << "#!/bin/sh\nsleep 0.3\nexec \"$@\"\n";
  fs::permissions(allowing / "pkexec", fs::perms::owner_all);
  const fs::path report = dir_ / "elevated.txt";
  // The program records the display it sees and ends with 4, a code that is neither of the two
  // refusals.
  const fs::path prog = script("mark.sh", "echo \"$1 $DISPLAY\" > \"$2.part\" && mv \"$2.part\" \"$2\"\nexit 4\n");

  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* old_display = std::getenv("DISPLAY");
  // A copy, because the setenv below may invalidate the pointer getenv returned.
  const std::string kept_display = old_display ? old_display : "";
  ::setenv("DISPLAY", ":77", 1);
  // The helper way is asked for by name: this test does not skip for root, and it needs the
  // scripts in PATH to be used.
  PosixProcesses processes(PosixProcesses::Elevation::helper);

  std::vector<Expected<void, ElevatedRunError>> refused;
  std::vector<Expected<std::uint32_t, ElevatedRunError>> refused_run;
  for (const Refusal& r : refusals) {
    ::setenv("PATH", ((dir_ / ("refusing-" + std::to_string(r.exit_code))).string() + ":" + old_path).c_str(), 1);
    refused.push_back(processes.start_elevated(prog, {"x", report.string()}));
    refused_run.push_back(processes.run_elevated_and_wait(prog, {"x", report.string()}, 10000));
  }

  ::setenv("PATH", (allowing.string() + ":" + old_path).c_str(), 1);
  // This must count as a success even though the program later ends with 4: only pkexec's refusals
  // are failures of the start.
  auto allowed = processes.start_elevated(prog, {"started", report.string()});
  // Waiting here also makes sure the first program has finished writing before its report is
  // removed and the second run reuses the path.
  const std::string started = wait_for_file(report);
  fs::remove(report);
  auto allowed_run = processes.run_elevated_and_wait(prog, {"waited", report.string()}, 10000);

  ::setenv("PATH", old_path.c_str(), 1);
  // A variable that was not set is removed again, since an empty DISPLAY is not the same as none.
  if (old_display) ::setenv("DISPLAY", kept_display.c_str(), 1);
  else ::unsetenv("DISPLAY");

  for (std::size_t i = 0; i < refusals.size(); ++i) {
    SCOPED_TRACE(refusals[i].exit_code);
    ASSERT_FALSE(refused[i]);
    EXPECT_EQ(refused[i].error().failure, refusals[i].failure);
    EXPECT_EQ(refused[i].error().os_code, refusals[i].os_code);
    ASSERT_FALSE(refused_run[i]);
    EXPECT_EQ(refused_run[i].error().failure, refusals[i].failure);
    EXPECT_EQ(refused_run[i].error().os_code, refusals[i].os_code);
  }
  ASSERT_TRUE(allowed);
  EXPECT_EQ(started, "started :77\n");  // the display reaches the elevated program
  ASSERT_TRUE(allowed_run);
  // The program's 4 comes through pkexec unchanged to the waiting caller.
  EXPECT_EQ(*allowed_run, 4u);
  EXPECT_EQ(read_text(report), "waited :77\n");
}

// The elevated copy of the program gets the user's display, folders and sound
// server: pkexec hands it a clean environment with root's HOME otherwise, so the
// copy would look for another data folder and reach no sound server.
TEST_F(PosixProcessesTest, PkexecCommandLineCarriesTheUsersEnvironment) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path report = dir_ / "pkexec.txt";
  // This pkexec only records its arguments, one per line, and ends with 0. It never runs the
  // command, so the program named below need not exist.
  std::ofstream(bin / "pkexec") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << report.string() << ".part'\nmv '"
                                << report.string() << ".part' '" << report.string() << "'\n";
  fs::permissions(bin / "pkexec", fs::perms::owner_all);

  // The order matters: the expected command line is built from this list, and the report is
  // compared as one text. The space in HOME shows that a name and its value travel as one
  // argument.
  const std::vector<std::pair<std::string, std::string>> given = {
      {"DISPLAY", ":5"},
      {"XAUTHORITY", "/home/u/.Xauthority"},
      {"WAYLAND_DISPLAY", "wayland-0"},
      {"HOME", "/home/u ser"},
      {"XDG_CONFIG_HOME", "/home/u/.cfg"},
      {"XDG_DATA_HOME", "/home/u/.data"},
      {"XDG_CACHE_HOME", "/home/u/.cache"},
      {"XDG_STATE_HOME", "/home/u/.state"},
      {"XDG_CONFIG_DIRS", "/etc/xdg"},
      {"XDG_DATA_DIRS", "/usr/share"},
      {"XDG_RUNTIME_DIR", "/run/user/1000"},
      {"PULSE_SERVER", "unix:/run/user/1000/pulse/native"},
  };
  // Nothing as a value means the variable was not set and has to be unset again afterwards.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : given) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // PATH goes in last because the next line takes the old value from the end of the list.
  saved.emplace_back("PATH", std::getenv("PATH") ? std::optional<std::string>(std::getenv("PATH")) : std::nullopt);
  ::setenv("PATH", (bin.string() + ":" + saved.back().second.value_or("")).c_str(), 1);

  PosixProcesses processes(PosixProcesses::Elevation::helper);
  auto started = processes.start_elevated("/opt/zorvelin/zorvelin", {"--x"});
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

  ASSERT_TRUE(started);
  // pkexec is to be given env, then the NAME=value pairs, then the program with its arguments, so
  // env sets the variables after pkexec has cleared them. The comparison is exact: a variable too
  // many fails as well as one missing.
  std::string expected = "env\n";
  for (const auto& [name, value] : given) expected += name + "=" + value + "\n";
  expected += "/opt/zorvelin/zorvelin\n--x\n";
  EXPECT_EQ(wait_for_file(report), expected);
}

}  // namespace
}  // namespace zv
