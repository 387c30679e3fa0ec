/*
 * Checks that a MoveFunction owns its target, reports whether it holds one and passes arguments
 * and results through. Each test builds its own wrappers, so the tests share no state and can run
 * in any order.
 */
#include "base/move_function.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zv {
namespace {

int twice(int x) { return 2 * x; }

TEST(MoveFunction, HoldsMoveOnlyState) {
  auto state = std::make_unique<int>(40);
  // The captured unique_ptr makes the lambda impossible to copy. std::function would not compile
  // with it, so building this line is already part of the test.
  MoveFunction<int(int)> f = [s = std::move(state)](int add) { return *s + add; };
  ASSERT_TRUE(f);
  EXPECT_EQ(f(2), 42);

  MoveFunction<int(int)> g = std::move(f);
  EXPECT_FALSE(f);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  ASSERT_TRUE(g);
  EXPECT_EQ(g(-40), 0);
}

TEST(MoveFunction, MutableStateSurvivesCalls) {
  // One closure must live on between calls. Were it copied for each call, every result would be 1.
  MoveFunction<int()> counter = [n = 0]() mutable { return ++n; };
  EXPECT_EQ(counter(), 1);
  EXPECT_EQ(counter(), 2);
  EXPECT_EQ(counter(), 3);
}

TEST(MoveFunction, EmptyStates) {
  MoveFunction<void()> none;
  MoveFunction<void()> null_constructed = nullptr;
  // A typed null pointer is not nullptr_t, so it takes the path for callables and must still give
  // an empty wrapper.
  int (*null_pointer)(int) = nullptr;
  MoveFunction<int(int)> from_null_pointer = null_pointer;
  EXPECT_FALSE(none);
  EXPECT_FALSE(null_constructed);
  EXPECT_FALSE(from_null_pointer);
  EXPECT_THROW(none(), std::bad_function_call);

  MoveFunction<int(int)> plain = twice;
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain(21), 42);
  plain = nullptr;
  EXPECT_FALSE(plain);
}

TEST(MoveFunction, ForwardsMoveOnlyArgumentsAndReferences) {
  std::vector<std::string> sink;
  MoveFunction<void(std::unique_ptr<std::string>, std::vector<std::string>&)> take =
      [](std::unique_ptr<std::string> p, std::vector<std::string>& out) { out.push_back(*p); };
  take(std::make_unique<std::string>("frame"), sink);
  ASSERT_EQ(sink.size(), 1u);
  EXPECT_EQ(sink[0], "frame");
}

TEST(MoveFunction, DestroysStateWithTheWrapper) {
  auto token = std::make_shared<int>(0);
  // After the move below, the closure holds the only strong reference, so the weak one expires
  // exactly when the closure is destroyed.
  std::weak_ptr<int> watch = token;
  {
    MoveFunction<void()> f = [t = std::move(token)] {};
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

TEST(MoveFunction, Swap) {
  MoveFunction<int()> a = [] { return 1; };
  MoveFunction<int()> b = [] { return 2; };
  a.swap(b);
  EXPECT_EQ(a(), 2);
  EXPECT_EQ(b(), 1);
}

}  // namespace
}  // namespace zv
