#include "dsp/triple_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace zv {
namespace {

TEST(TripleBuffer, ReaderSeesOnlyTheLatestHandOverAndKeepsItsSlotUntilTheNext) {
  TripleBuffer<int> buffer;
  EXPECT_FALSE(buffer.take());
  buffer.back() = 1;
  buffer.publish();
  buffer.back() = 2;
  buffer.publish();
  ASSERT_TRUE(buffer.take());
  EXPECT_EQ(buffer.front(), 2);
  EXPECT_FALSE(buffer.take());
  // Writing on meanwhile never touches the reader's slot.
  for (int v = 3; v < 10; ++v) {
    buffer.back() = v;
    buffer.publish();
    EXPECT_EQ(buffer.front(), 2);
  }
  ASSERT_TRUE(buffer.take());
  EXPECT_EQ(buffer.front(), 9);
}

TEST(TripleBuffer, ConcurrentHandOversAreNeverTorn) {
  // Every slot the writer fills holds one value throughout; a reader that ever saw two
  // values in one slot read it while it was being written.
  using Block = std::array<int, 256>;
  TripleBuffer<Block> buffer;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int v = 1; v <= 20000; ++v) {
      buffer.back().fill(v);
      buffer.publish();
    }
    done = true;
  });
  int last = 0;
  bool torn = false, went_back = false;
  for (;;) {
    const bool finished = done.load();
    if (!buffer.take()) {
      if (finished) break;
      continue;
    }
    const Block& seen = buffer.front();
    for (int x : seen) torn = torn || x != seen[0];
    went_back = went_back || seen[0] < last;
    last = seen[0];
  }
  writer.join();
  EXPECT_FALSE(torn);
  EXPECT_FALSE(went_back);
  EXPECT_EQ(last, 20000);
}

}  // namespace
}  // namespace zv
