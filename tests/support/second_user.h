#pragma once
// Cases that need another user of the machine. The tests run as root, whom no
// file right stops, so what a user may or may not do is tried by that user:
// a test account made here once (useradd, idempotently), and programs run as
// it through setpriv. A test can also run its own body again as that user:
// rerun_as starts this test program under setpriv, filtered to the running
// test, with ZV_AS_USER set, and the body takes its user branch when
// running_as_user() says so.

#include <grp.h>
#include <signal.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zv::testing {

struct TestUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The null-terminated list execve takes; valid while `texts` lives.
inline std::vector<char*> exec_list(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Runs the program with exactly the given environment; its exit status, or -1.
inline int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args = exec_list(argv);
  std::vector<char*> vars = exec_list(env);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the program in a process group of its own; stop_group ends the group.
inline pid_t spawn_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args = exec_list(argv);
  std::vector<char*> vars = exec_list(env);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
  }
  if (child > 0) ::setpgid(child, child);
  return child;
}

inline void stop_group(pid_t group) {
  if (group <= 0) return;
  ::kill(-group, SIGTERM);
  int status = 0;
  while (::waitpid(group, &status, 0) < 0 && errno == EINTR) {
  }
}

// The account, made when missing; none when this process is not root.
inline std::optional<TestUser> test_user(const std::string& name) {
  if (::geteuid() != 0) return std::nullopt;
  // Tests of several programs may ask at once: useradd then refuses while the
  // other holds the account files; the account is there once one succeeded.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (const passwd* entry = ::getpwnam(name.c_str())) return TestUser{name, entry->pw_uid, entry->pw_gid};
    run_program(
        {"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", name},
        {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  }
  return std::nullopt;
}

inline std::vector<std::string> as_user(const TestUser& user, std::vector<std::string> argv) {
  std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
                                  "--regid=" + std::to_string(user.gid), "--clear-groups", "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// A shell command run as the user; its exit status.
inline int shell_as(const TestUser& user, const std::string& script, std::vector<std::string> env = {}) {
  env.push_back("PATH=/usr/bin:/bin");
  return run_program(as_user(user, {"/bin/sh", "-ec", script}), env);
}

inline constexpr const char* kAsUserVariable = "ZV_AS_USER";

inline bool running_as_user() {
  const char* value = std::getenv(kAsUserVariable);
  return value != nullptr && *value != '\0';
}

// This test once more, as the user, with exactly `env` (and ZV_AS_USER); the
// exit status of that run: 0 when every check of its user branch passed.
inline int rerun_as(const TestUser& user, std::vector<std::string> env) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  env.push_back(std::string(kAsUserVariable) + "=1");
  env.push_back("PATH=/usr/bin:/bin");
  return run_program(as_user(user, {program, filter}), env);
}

// A folder the user owns, with the given rights.
inline void give_to(const TestUser& user, const std::filesystem::path& path, std::filesystem::perms rights) {
  std::filesystem::permissions(path, rights);
  ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0) << path;
}

}  // namespace zv::testing
