#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <atomic>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <thread>
#include <type_traits>

#include "platform/qt/shell/exit_deadline.h"
#include "platform/qt/shell/internal.h"
#include "platform/qt/shell/single_instance.h"
#include "records/json_reader.h"
#include "second_user.h"

namespace zv::qt {
namespace {

extern "C" void arm_on_signal(int) { arm_exit_deadline_from_signal(); }

// The windows by label, the run and the post lock are the shells' common core,
// whose answers (a label taken among them) shell_core_test pins: none of them is Qt's own.
static_assert(std::is_same_v<decltype(&QtApp::create_window), decltype(&shell::CoreApp::create_window)>);
static_assert(std::is_same_v<decltype(&QtApp::window), decltype(&shell::CoreApp::window)>);
static_assert(std::is_same_v<decltype(&QtApp::run), decltype(&shell::CoreApp::run)>);
static_assert(std::is_same_v<decltype(&QtApp::post_to_loop), decltype(&shell::CoreApp::post_to_loop)>);

// Once asked to end, the process ends even while its main thread never gets there
// (as when Chromium's threads hang in Xlib), and the last resort runs first.
TEST(ExitDeadlineDeathTest, EndsAStuckProcessAfterTheLastResort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* label;
    std::function<void()> ask_to_end;
  };
  const Case cases[] = {
      {"armed by a thread", [] { arm_exit_deadline(0); }},
      {"armed by a termination signal",
       [] {
         std::signal(SIGTERM, arm_on_signal);
         std::raise(SIGTERM);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EXIT(
        {
          install_exit_deadline(std::chrono::milliseconds(200),
                                [](int code) { std::fprintf(stderr, "last resort with %d\n", code); });
          c.ask_to_end();
          ::alarm(60);  // without the deadline the child ends by SIGALRM, failing the case
          // Stuck for ever, as the main thread joining a hung thread.
          std::mutex mutex;
          std::condition_variable never;
          std::unique_lock lock(mutex);
          never.wait(lock, [] { return false; });
        },
        ::testing::ExitedWithCode(0), "last resort with 0");
  }
}

TEST(OwnOrigin, OnlyZorvelinLocalhost) {
  const std::pair<const char*, bool> cases[] = {
      {"zorvelin://localhost/index.html", true},
      {"zorvelin://localhost/", true},
      {"zorvelin://localhost/assets/a.js?x=1#y", true},
      {"zorvelin://LOCALHOST/index.html", true},  // host names are case-insensitive; QUrl lowers them
      {"zorvelin://localhost:8080/index.html", false},
      {"zorvelin://user@localhost/index.html", false},
      {"zorvelin://localhost.evil.example/", false},
      {"zorvelin://evil.example/", false},
      {"http://localhost/index.html", false},
      {"https://www.zorvelin.com/", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& [url, own] : cases) EXPECT_EQ(is_own_origin(QUrl(QString::fromUtf8(url))), own) << url;
}

// The page's import input accepts ".csv,.txt,text/csv,text/plain".
TEST(FileChooserFilter, NamesTheAcceptedPatternsInChinese) {
  const std::pair<QStringList, const char*> cases[] = {
      {{".csv", ".TXT"}, "支持的文件 (*.csv *.txt)"},
      {{".csv", "text/csv"}, "支持的文件 (*.csv)"},
      {{"text/csv"}, "支持的文件 (*.csv)"},
      {{"no/such-type"}, ""},
      {{}, ""},
  };
  for (const auto& [accepted, filter] : cases) {
    EXPECT_EQ(file_chooser_filter(accepted).toStdString(), filter) << accepted.join(u',').toStdString();
  }
  const QString page_filter = file_chooser_filter({".csv", ".txt", "text/csv", "text/plain"});
  EXPECT_TRUE(page_filter.startsWith(QStringLiteral("支持的文件 (*.csv *.txt"))) << page_filter.toStdString();
}

TEST(BridgeArguments, JsonKindsAreKept) {
  const auto read = shell::read_call_arguments(
      R"({"b":true,"u":5,"n":-3,"f":1.5,"s":"澜岑","a":[1,"x",null],"o":{"z":1,"a":2},"big":18446744073709551615})");
  ASSERT_TRUE(read);
  const json::Value& args = *read;
  ASSERT_TRUE(args.is_object());
  const auto& object = args.as_object();
  EXPECT_TRUE(object.find("b")->as_bool());
  EXPECT_TRUE(object.find("u")->is_unsigned());
  EXPECT_EQ(object.find("u")->as_unsigned(), 5u);
  EXPECT_TRUE(object.find("n")->is_signed());
  EXPECT_EQ(object.find("n")->as_signed(), -3);
  EXPECT_TRUE(object.find("f")->is_float());
  EXPECT_EQ(object.find("s")->as_string(), "澜岑");
  EXPECT_EQ(object.find("a")->as_array().size(), 3u);
  EXPECT_TRUE(object.find("a")->as_array()[2].is_null());
  EXPECT_EQ(object.find("o")->as_object().members().front().first, "a");  // keys in byte order
  EXPECT_TRUE(object.find("big")->is_number());
  // Not JSON: the reader's own message, which the command's argument error carries.
  for (const char* text : {"{not json", "", R"({"s":"\ud800"})"}) {
    const auto refused = shell::read_call_arguments(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), json::parse_json(text).error()) << text;
  }
  // Not an object: every key of the command then counts as missing.
  EXPECT_TRUE(shell::read_call_arguments("[1,2]")->is_array());
}

TEST(SingleInstanceMessage, RoundTrip) {
  const SecondInstanceMessage message{{"zorvelin", "--x", "a b", "澜岑", ""}, "/home/a b"};
  SecondInstanceMessage back;
  ASSERT_TRUE(decode_message(encode_message(message), back));
  EXPECT_EQ(back.args, message.args);
  EXPECT_EQ(back.working_directory, message.working_directory);
  for (const char* bad : {"", "{}", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":5}", "[]"}) {
    EXPECT_FALSE(decode_message(bad, back)) << bad;
  }
}

// Whether the owner closed the connection: reading gives its end (or a reset).
bool closed_by_owner(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A connection to the owner's socket, as any local process of the user can make
// one; -1 when refused.
int connect_to(const SingleInstance& owner) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = owner.socket_path().string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs the event loop until `done` holds (or a bound far beyond any wait).
bool pump_until(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::string key_ = "zv-test-guard-" + std::to_string(::getpid());
};

TEST_F(SingleInstanceTest, OneOwnerAtATimeAndReleaseLetsTheNextOneIn) {
  int argc = 1;
  char name[] = "qt_shell_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  SingleInstance first(key_), second(key_);
  ASSERT_TRUE(first.acquire());
  EXPECT_FALSE(second.acquire());
  EXPECT_EQ(second.lock_error(), 0) << "held by another copy";

  std::vector<SecondInstanceMessage> received;
  first.on_message = [&](SecondInstanceMessage m) { received.push_back(std::move(m)); };
  bool delivered = false;
  std::thread later([&] { delivered = second.hand_over({{"zorvelin", "again"}, "/work"}); });
  QElapsedTimer timer;
  timer.start();
  while (received.empty() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  later.join();
  EXPECT_TRUE(delivered);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"zorvelin", "again"}));
  EXPECT_EQ(received[0].working_directory, "/work");

  // The elevated restart frees the guard for the next copy and takes it back on failure.
  first.release();
  ASSERT_TRUE(second.acquire());
  EXPECT_FALSE(first.acquire());
  second.release();
  EXPECT_TRUE(first.acquire());
  first.release();

  // With no owner, a later copy gives up after its tries.
  EXPECT_FALSE(second.hand_over({{"zorvelin"}, "/"}));
}

// A start made while the owner ends is not lost: an owner that has begun its exit,
// or whose loop no longer runs, takes no hand-over, and the later copy waits for
// it to end and takes the guard itself. A running owner still takes it.
TEST_F(SingleInstanceTest, AStartDuringTheExitWaitsForTheOwnerToEndAndTakesItsPlace) {
  int argc = 1;
  char name[] = "qt_shell_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  using Start = SingleInstance::Start;
  struct Case {
    const char* what;
    bool stops_answering;  // the exit has begun
    bool loop_runs;        // the owner's loop serves its socket
    Start outcome;
  };
  const Case cases[] = {
      {"the exit has begun, the loop still runs", true, true, Start::owner},
      {"the loop has ended, the socket still listens", false, false, Start::owner},
      {"a running owner", false, true, Start::handed_over},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SingleInstance owner(key_), later(key_);
    ASSERT_TRUE(owner.acquire());
    std::vector<SecondInstanceMessage> received;
    owner.on_message = [&](SecondInstanceMessage m) { received.push_back(std::move(m)); };
    if (c.stops_answering) owner.stop_answering();
    std::atomic<bool> done{false};
    Start outcome = Start::gave_up;
    std::thread start([&] {
      outcome = later.hand_over_or_own({{"zorvelin", "again"}, "/work"}, std::chrono::seconds(60));
      done = true;
    });
    if (c.outcome == Start::handed_over) {
      pump_until([&] { return done.load(); });
    } else {
      // The owner ends later than a second start used to look for it (40 × 25 ms).
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      while (std::chrono::steady_clock::now() < until) {
        if (c.loop_runs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_FALSE(done.load()) << "the later copy did not wait for the owner to end";
      owner.remove_files_if_owned();
      owner.release();
    }
    start.join();
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(later.owned(), c.outcome == Start::owner);
    EXPECT_EQ(received.size(), c.outcome == Start::handed_over ? 1u : 0u);
    later.remove_files_if_owned();
    later.release();
    owner.release();
  }
}

// Any local process of the user can reach the guard's socket: a connection that
// sends too much, or keeps it open without finishing, is closed and costs the
// owner nothing more; a second start after it is still heard. Each case sets the
// other limit out of reach, so only the limit it is about can close the connection.
TEST_F(SingleInstanceTest, ConnectionsAreCappedInSizeAndTime) {
  int argc = 1;
  char name[] = "qt_shell_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  struct Case {
    const char* what;
    SingleInstanceLimits limits;
    bool endless;  // bytes of a message that never ends; else a few bytes, then nothing
  };
  const Case cases[] = {
      {"endless bytes, with a time limit longer than the test", {1024, std::chrono::hours(1)}, true},
      {"a few bytes and the connection left open, far below the cap",
       {1024 * 1024, std::chrono::milliseconds(300)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SingleInstance owner(key_, c.limits);
    ASSERT_TRUE(owner.acquire());
    std::vector<SecondInstanceMessage> received;
    owner.on_message = [&](SecondInstanceMessage m) { received.push_back(std::move(m)); };

    const int fd = connect_to(owner);
    ASSERT_GE(fd, 0);
    std::size_t sent = 0;
    bool closed = false;
    if (c.endless) {
      const std::string chunk(4096, '{');
      closed = pump_until([&] {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        return (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || closed_by_owner(fd);
      });
    } else {
      ASSERT_EQ(::send(fd, "{\"args\"", 7, MSG_NOSIGNAL), 7);
      sent = 7;
      closed = pump_until([&] { return closed_by_owner(fd); });
    }
    ::close(fd);
    EXPECT_TRUE(closed) << sent << " bytes sent";
    EXPECT_TRUE(received.empty());

    bool delivered = false;
    std::thread later([&] { delivered = owner.hand_over({{"zorvelin", "again"}, "/work"}); });
    pump_until([&] { return !received.empty(); });
    later.join();
    EXPECT_TRUE(delivered);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"zorvelin", "again"}));
    owner.release();
  }
}

// However many connections a local process opens at once, only a few are served
// at a time: one beyond the cap is closed as it arrives, the ones served stay
// open, and once they are gone a second start is heard again.
TEST_F(SingleInstanceTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  int argc = 1;
  char name[] = "qt_shell_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  SingleInstance owner(key_, {1024, std::chrono::hours(1), 2});
  ASSERT_TRUE(owner.acquire());
  std::vector<SecondInstanceMessage> received;
  owner.on_message = [&](SecondInstanceMessage m) { received.push_back(std::move(m)); };
  auto connect_one = [&] {
    const int fd = connect_to(owner);
    EXPECT_GE(fd, 0);
    return fd;
  };
  const int first = connect_one();
  const int second = connect_one();
  ASSERT_TRUE(pump_until([&] { return owner.open_connections() == 2; }));
  const int beyond = connect_one();
  EXPECT_TRUE(pump_until([&] { return closed_by_owner(beyond); }));
  EXPECT_FALSE(closed_by_owner(first));
  EXPECT_FALSE(closed_by_owner(second));
  for (int fd : {first, second, beyond}) ::close(fd);
  ASSERT_TRUE(pump_until([&] { return owner.open_connections() == 0; }));

  bool delivered = false;
  std::thread later([&] { delivered = owner.hand_over({{"zorvelin", "again"}, "/work"}); });
  pump_until([&] { return !received.empty(); });
  later.join();
  EXPECT_TRUE(delivered);
  ASSERT_EQ(received.size(), 1u);
  owner.release();
}

// A guard folder that is not there is no sign of another copy: the caller must
// be able to tell the two apart, or the program would end unseen.
TEST_F(SingleInstanceTest, AnUnusableGuardFolderIsToldApartFromAnOwner) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = old_runtime ? old_runtime : "";
  ::setenv("TMPDIR", ("/nonexistent-zv-guard-" + std::to_string(::getpid())).c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  SingleInstance guard(key_);
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  if (old_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  EXPECT_FALSE(guard.acquire_lock_only());
  EXPECT_EQ(guard.lock_error(), ENOENT);
  EXPECT_FALSE(guard.owned());
}

// Another user of the machine cannot stand in for the user's first copy: a
// guard that user prepared in the shared temporary folder, lock held and all,
// is refused (the copy then runs unguarded instead of ending unseen), and the
// user's runtime folder holds the guard where there is one.
TEST_F(SingleInstanceTest, AGuardAnotherUserPreparedIsRefused) {
  namespace fs = std::filesystem;
  if (zv::testing::running_as_user()) {
    SingleInstance guard(std::getenv("ZV_GUARD_KEY"));
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
      EXPECT_TRUE(guard.acquire_lock_only()) << guard.lock_error();
      EXPECT_EQ(guard.socket_path().parent_path(), fs::path(runtime));
    } else {
      EXPECT_FALSE(guard.acquire_lock_only());
      EXPECT_EQ(guard.lock_error(), EACCES);
      EXPECT_FALSE(guard.hand_over({{"zorvelin", "secret"}, "/home/user"}));
    }
    return;
  }
  const auto user = zv::testing::test_user("zv-tester");
  const auto intruder = zv::testing::test_user("zv-intruder");
  if (!user || !intruder) GTEST_SKIP() << "needs root to act as other users";
  const fs::path root = fs::temp_directory_path() / key_;
  fs::create_directories(root / "tmp");
  fs::permissions(root / "tmp", fs::perms::all | fs::perms::sticky_bit);
  fs::create_directories(root / "runtime");
  zv::testing::give_to(*user, root / "runtime", fs::perms::owner_all);
  const std::string name = key_ + "-" + std::to_string(user->uid);
  const std::string mine = "zorvelin-" + std::to_string(user->uid);
  // Both the old place in the shared folder and the user's own folder's name, each lock held.
  const std::string script = "mkdir -m 0777 \"$T/" + mine + "\"; A=\"$T/" + name + ".lock\"; B=\"$T/" + mine + "/" +
                             name +
                             ".lock\"; touch \"$A\" \"$B\"; chmod 0666 \"$A\" \"$B\"; exec flock \"$A\" flock \"$B\" "
                             "sh -c 'touch \"$T/held\"; exec sleep infinity'";
  const pid_t squatter = zv::testing::spawn_program(zv::testing::as_user(*intruder, {"/bin/sh", "-ec", script}),
                                                    {"T=" + (root / "tmp").string(), "PATH=/usr/bin:/bin"});
  while (!fs::exists(root / "tmp" / "held")) std::this_thread::yield();
  const std::vector<std::string> env = {"ZV_GUARD_KEY=" + key_, "TMPDIR=" + (root / "tmp").string()};
  EXPECT_EQ(zv::testing::rerun_as(*user, env), 0) << "the shared folder";
  std::vector<std::string> with_runtime = env;
  with_runtime.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
  EXPECT_EQ(zv::testing::rerun_as(*user, with_runtime), 0) << "the runtime folder";
  zv::testing::stop_group(squatter);
  fs::remove_all(root);
}

// Sets environment variables for as long as it lives, and then puts back what was there.
class ScopedEnv {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The elevated copy (root, acting for the user pkexec names) keeps its guard in
// the user's runtime folder: the user's next copy finds the lock held and hands
// its command line over, rather than finding an administrator's lock it cannot
// open and running as a second copy.
TEST_F(SingleInstanceTest, AnElevatedCopysGuardHearsTheUsersNextCopy) {
  namespace fs = std::filesystem;
  if (zv::testing::running_as_user()) {
    SingleInstance guard(std::getenv("ZV_GUARD_KEY"));
    EXPECT_FALSE(guard.acquire_lock_only());
    EXPECT_EQ(guard.lock_error(), 0) << "held by another copy, not unusable";
    EXPECT_TRUE(guard.hand_over({{"zorvelin", "from the user"}, "/home/user"}));
    return;
  }
  const auto user = zv::testing::test_user("zv-tester");
  if (!user) GTEST_SKIP() << "needs root to act as another user";
  int argc = 1;
  char name[] = "qt_shell_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const fs::path runtime = fs::temp_directory_path() / (key_ + "-elevated");
  fs::create_directories(runtime);
  zv::testing::give_to(*user, runtime, fs::perms::owner_all);

  auto env = std::make_unique<ScopedEnv>();
  env->set("XDG_RUNTIME_DIR", runtime.string());
  env->set("PKEXEC_UID", std::to_string(user->uid));
  SingleInstance elevated(key_);
  ASSERT_TRUE(elevated.acquire());
  env.reset();
  std::vector<SecondInstanceMessage> received;
  elevated.on_message = [&](SecondInstanceMessage m) { received.push_back(std::move(m)); };

  std::atomic<int> status{-1};
  std::atomic<bool> done{false};
  std::thread user_copy([&] {
    status = zv::testing::rerun_as(*user, {"ZV_GUARD_KEY=" + key_, "XDG_RUNTIME_DIR=" + runtime.string()});
    done = true;
  });
  pump_until([&] { return done.load(); });
  user_copy.join();
  EXPECT_EQ(status.load(), 0);
  pump_until([&] { return !received.empty(); });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"zorvelin", "from the user"}));
  elevated.remove_files_if_owned();
  elevated.release();
  fs::remove_all(runtime);
}

// Only a socket of the user's own copy hears the command line: another user's
// socket put at the guard's path, while the guard's lock is held, is not spoken
// to. The listener is that user's own program; whatever reaches it is kept.
TEST_F(SingleInstanceTest, AnotherUsersSocketAtTheGuardsPathHearsNothing) {
  namespace fs = std::filesystem;
  const auto intruder = zv::testing::test_user("zv-intruder");
  if (!intruder) GTEST_SKIP() << "needs root to act as another user";
  const fs::path root = fs::temp_directory_path() / (key_ + "-intruder");
  const fs::path runtime = root / "runtime";
  const fs::path own = root / "intruder";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  fs::create_directories(own);
  zv::testing::give_to(*intruder, own, fs::perms::owner_all);
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string listener =
      "import socket, sys\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.bind(sys.argv[1])\n"
      "s.listen(8)\n"
      "open(sys.argv[2] + '.ready', 'w').close()\n"
      "got = b''\n"
      "while not got.endswith(b'END'):\n"
      "    c, _ = s.accept()\n"
      "    while not got.endswith(b'END'):\n"
      "        d = c.recv(65536)\n"
      "        if not d: break\n"
      "        got += d\n"
      "    c.close()\n"
      "open(sys.argv[2], 'wb').write(got)\n";
  const fs::path log = own / "heard";
  const pid_t heard_by = zv::testing::spawn_program(
      zv::testing::as_user(*intruder, {"/usr/bin/python3", "-c", listener, (own / "sock").string(), log.string()}),
      {"PATH=/usr/bin:/bin"});
  ASSERT_GT(heard_by, 0);
  while (!fs::exists(log.string() + ".ready")) std::this_thread::yield();

  ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", runtime.string());
  env.set("PKEXEC_UID", std::nullopt);
  SingleInstance holder(key_);
  ASSERT_TRUE(holder.acquire_lock_only());
  fs::rename(own / "sock", holder.socket_path());
  struct stat info {};
  ASSERT_EQ(::lstat(holder.socket_path().c_str(), &info), 0);
  ASSERT_TRUE(S_ISSOCK(info.st_mode));
  ASSERT_EQ(info.st_uid, intruder->uid);

  SingleInstance second(key_);
  EXPECT_FALSE(second.acquire_lock_only());
  EXPECT_FALSE(second.hand_over({{"zorvelin", "secret"}, "/home/user"}));

  // The listener ends once it has heard the end mark; all it heard before is kept.
  const int fd = connect_to(holder);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, "END", 3, MSG_NOSIGNAL), 3);
  ::close(fd);
  int status = 0;
  ASSERT_EQ(::waitpid(heard_by, &status, 0), heard_by);
  std::ifstream in(log, std::ios::binary);
  const std::string heard((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(heard, "END");
  holder.release();
  fs::remove_all(root);
}

// In the user's own folder, a lock the user did not make is refused all the same.
TEST_F(SingleInstanceTest, ALockOfAnotherUserIsRefused) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const fs::path runtime = fs::temp_directory_path() / (key_ + "-runtime");
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const fs::path lock = runtime / (key_ + "-0.lock");
  std::ofstream(lock).put('x');
  ASSERT_EQ(::chown(lock.c_str(), 54321, 54321), 0);
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = old_runtime ? old_runtime : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  SingleInstance guard(key_);
  if (old_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(guard.acquire_lock_only());
  EXPECT_EQ(guard.lock_error(), EACCES);
  fs::remove_all(runtime);
}

}  // namespace
}  // namespace zv::qt
