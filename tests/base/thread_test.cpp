/*
 * Starts real threads through start_thread and lets each body report back what the test then
 * checks: the name and stack size the system sees, results of moved-in state, and the effects of
 * join, detach, move and destruction. Bodies write to locals of the test captured by reference, so
 * a test has to wait for the body before it reads those locals or lets them go out of scope. The
 * platform branches differ because Linux shortens thread names and Windows does not.
 */
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace zv {
namespace {

struct Seen {
  std::string name;
  std::size_t stack_bytes = 0;
};

// What the running thread itself reports to the system.
Seen inspect_current_thread() {
  Seen seen;
#ifdef _WIN32
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time, so the test still loads on a system without this function. The name
  // then stays empty, which the Windows branch of the test accepts.
  if (FARPROC p = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")) {
    auto fn = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void (*)()>(p));
    PWSTR description = nullptr;
    if (SUCCEEDED(fn(GetCurrentThread(), &description)) && description) {
      // Narrowing a UTF-16 unit to a char is lossless for ASCII alone, so names compared on
      // Windows must stay ASCII.
      for (const wchar_t* c = description; *c; ++c) seen.name.push_back(static_cast<char>(*c));
      LocalFree(description);
    }
  }
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  seen.stack_bytes = static_cast<std::size_t>(high - low);
#else
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.name = name;
  pthread_attr_t attr;
  // On failure stack_bytes stays 0 and the size check in the test fails.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &seen.stack_bytes);
    pthread_attr_destroy(&attr);
  }
#endif
  return seen;
}

TEST(StartThread, NameAndStackSize) {
  struct Row {
    std::string name;
    std::size_t stack;
    std::string linux_name;
  };
  const Row rows[] = {
      {"zorvelin-analyzer", 2u << 20, "zorvelin-analyz"},  // 17 bytes: Linux keeps 15
      {"shell-config", 8u << 20, "shell-config"},
      {"exactly15bytes!", 1u << 20, "exactly15bytes!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Seen seen;
    auto thread = start_thread({row.name, row.stack}, [&seen] { seen = inspect_current_thread(); });
    ASSERT_TRUE(thread.has_value()) << thread.error();
    thread->join();
    EXPECT_FALSE(thread->joinable());
    // The system may round a stack up, so the requested size is a lower bound.
    EXPECT_GE(seen.stack_bytes, row.stack);
#ifdef _WIN32
    if (!seen.name.empty()) {  // older systems cannot name threads
      EXPECT_EQ(seen.name, row.name);
    }
#else
    EXPECT_EQ(seen.name, row.linux_name);
#endif
  }
}

TEST(StartThread, SystemNameCutsAtCharacterBoundary) {
#ifdef _WIN32
  EXPECT_EQ(system_thread_name("zorvelin-analyzer"), "zorvelin-analyzer");
#else
  EXPECT_EQ(system_thread_name("zorvelin-analyzer"), "zorvelin-analyz");
  // 14 ASCII bytes then a two-byte character: the character does not fit whole.
  EXPECT_EQ(system_thread_name("abcdefghijklmn\xC3\xA4"), "abcdefghijklmn");
  EXPECT_EQ(system_thread_name(""), "");
#endif
}

TEST(StartThread, BodyOwnsMoveOnlyStateAndDetachedThreadsFinish) {
  std::atomic<int> result{0};
  // A unique_ptr makes the lambda move-only, so this compiles only if start_thread never copies
  // the body. The body computes 7 * 6 = 42.
  auto value = std::make_unique<int>(7);
  auto thread = start_thread({}, [&result, v = std::move(value)] { result = *v * 6; });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  EXPECT_EQ(result.load(), 42);

  std::atomic<bool> done{false};
  auto detached = start_thread({"detached", 0}, [&done] { done = true; });
  ASSERT_TRUE(detached.has_value());
  detached->detach();
  EXPECT_FALSE(detached->joinable());
  // Keeps done alive until the detached body has written to it. Leaving earlier would give that
  // thread a dangling reference.
  while (!done.load()) {
  }
}

TEST(StartThread, DestructorJoins) {
  std::atomic<int> runs{0};
  {
    auto thread = start_thread({"joined", 0}, [&runs] { runs.fetch_add(1); });
    ASSERT_TRUE(thread.has_value());
    // The handle moves out, so moved alone has a thread to wait for at the closing brace. Without
    // a join there, runs could still be 0 below.
    Thread moved = std::move(*thread);
    EXPECT_TRUE(moved.joinable());
    EXPECT_FALSE(thread->joinable());
  }
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace zv
