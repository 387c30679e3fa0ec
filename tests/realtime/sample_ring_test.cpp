#include "realtime/sample_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ring_allocation_counter.h"

namespace zv {
namespace {

TEST(SampleRing, CapacityFourTakesFourAndRefusesTheFifth) {
  auto [producer, consumer] = new_sample_ring(4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(push_sample(producer, float(i)));
  EXPECT_FALSE(push_sample(producer, 4.0f));
  EXPECT_EQ(consumer.fill(), 4u);
  EXPECT_EQ(pop_sample(consumer), 0.0f);
  EXPECT_TRUE(push_sample(producer, 5.0f));
  EXPECT_FALSE(push_sample(producer, 6.0f));
  for (float expected : {1.0f, 2.0f, 3.0f, 5.0f}) EXPECT_EQ(pop_sample(consumer), expected);
  EXPECT_EQ(pop_sample(consumer), std::nullopt);
}

TEST(SampleRing, PositionsWrapAfterTwiceTheCapacityInPushOrder) {
  constexpr std::uint64_t c = 4;
  auto [producer, consumer] = new_sample_ring(c);
  float next_in = 0, next_out = 0;
  // Pushes and pops in uneven steps so the slots wrap at different points than the positions.
  for (int step : {3, 1, 2, 2}) {
    for (int i = 0; i < step; ++i) ASSERT_TRUE(push_sample(producer, next_in++));
    for (int i = 0; i < step; ++i) ASSERT_EQ(pop_sample(consumer), next_out++);
  }
  EXPECT_EQ(next_out, float(2 * c));
  EXPECT_EQ(producer.write_position(), 0u);
  EXPECT_EQ(consumer.read_position(), 0u);
}

TEST(SampleRing, StaleReadCacheIsReloadedOnlyWhenTheRingLooksFull) {
  auto [producer, consumer] = new_sample_ring(4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(producer.push(float(i)));
  ASSERT_TRUE(consumer.pop());
  ASSERT_TRUE(consumer.pop());
  EXPECT_EQ(producer.cached_read_position(), 0u);  // not refreshed by the consumer's pops
  EXPECT_TRUE(producer.push(4.0f));                // looks full: one reload, then stored
  EXPECT_EQ(producer.cached_read_position(), 2u);
  EXPECT_TRUE(producer.push(5.0f));  // the reloaded copy still shows room
  EXPECT_EQ(producer.cached_read_position(), 2u);
  EXPECT_FALSE(producer.push(6.0f));
  EXPECT_EQ(producer.write_position(), 6u);
}

TEST(SampleRing, StaleWriteCacheIsReloadedOnlyWhenTheRingLooksEmpty) {
  auto [producer, consumer] = new_sample_ring(8);
  ASSERT_TRUE(producer.push(1.0f));
  EXPECT_EQ(consumer.pop(), 1.0f);
  EXPECT_EQ(consumer.cached_write_position(), 1u);
  ASSERT_TRUE(producer.push(2.0f));
  ASSERT_TRUE(producer.push(3.0f));
  EXPECT_EQ(consumer.cached_write_position(), 1u);
  EXPECT_EQ(consumer.pop(), 2.0f);
  EXPECT_EQ(consumer.cached_write_position(), 3u);
  EXPECT_EQ(consumer.pop(), 3.0f);
  EXPECT_EQ(consumer.cached_write_position(), 3u);
}

TEST(SampleRing, PopFromEmptyChangesNothing) {
  auto [producer, consumer] = new_sample_ring(4);
  ASSERT_TRUE(producer.push(1.0f));
  ASSERT_TRUE(consumer.pop());
  EXPECT_EQ(consumer.pop(), std::nullopt);
  EXPECT_EQ(consumer.read_position(), 1u);
  EXPECT_EQ(producer.write_position(), 1u);
  EXPECT_EQ(consumer.fill(), 0u);
}

TEST(SampleRing, FillCountsPushesUpToTheCapacity) {
  auto [producer, consumer] = new_sample_ring(5);
  EXPECT_EQ(consumer.fill(), 0u);
  for (std::uint64_t n = 1; n <= 7; ++n) {
    producer.push(float(n));
    EXPECT_EQ(consumer.fill(), std::min<std::uint64_t>(n, 5));
  }
}

TEST(SampleRing, CapacityZeroRefusesEverything) {
  auto [producer, consumer] = new_sample_ring(0);
  EXPECT_FALSE(push_sample(producer, 1.0f));
  const float frame[2] = {1.0f, 2.0f};
  EXPECT_FALSE(producer.push_frame(frame, 2));
  EXPECT_EQ(pop_sample(consumer), std::nullopt);
  EXPECT_EQ(consumer.fill(), 0u);
}

TEST(SampleRing, FramesGoInWholeOrNotAtAll) {
  auto [producer, consumer] = new_sample_ring(5);
  const float a[2] = {1.0f, 2.0f}, b[2] = {3.0f, 4.0f}, c[2] = {5.0f, 6.0f};
  ASSERT_TRUE(producer.push_frame(a, 2));
  ASSERT_TRUE(producer.push_frame(b, 2));
  EXPECT_FALSE(producer.push_frame(c, 2));  // one slot free: the frame is refused whole
  EXPECT_EQ(consumer.fill(), 4u);
  ASSERT_TRUE(producer.push(9.0f));  // the single slot is still there for a sample
  float out[2] = {0, 0};
  ASSERT_TRUE(consumer.pop_frame(out, 2));
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 2.0f);
  ASSERT_TRUE(consumer.pop_frame(out, 2));
  EXPECT_EQ(out[0], 3.0f);
  EXPECT_FALSE(consumer.pop_frame(out, 2));  // one value waiting: nothing is taken
  EXPECT_EQ(consumer.pop(), 9.0f);
  const float too_big[6] = {};
  EXPECT_FALSE(producer.push_frame(too_big, 6));
}

TEST(SampleRing, FramesWrapAcrossTheEndOfTheSlots) {
  auto [producer, consumer] = new_sample_ring(6);
  float expected = 0, value = 0;
  for (int round = 0; round < 20; ++round) {
    const float quad[4] = {value, value + 1, value + 2, value + 3};
    ASSERT_TRUE(producer.push_frame(quad, 4));
    value += 4;
    float out[4];
    ASSERT_TRUE(consumer.pop_frame(out, 4));
    for (float v : out) ASSERT_EQ(v, expected++);
  }
}

// Runs of frames against frame after frame: the same values in the same order, across
// the end of the slots and past twice the capacity, and only as many whole frames as the
// ring has room for or holds.
TEST(SampleRing, RunsOfFramesTakeWhatFitsWholeAcrossTheEnd) {
  auto [producer, consumer] = new_sample_ring(14);  // seven pairs
  float next_in = 0, next_out = 0;
  const struct {
    std::size_t push, stored, pop, taken;
  } rounds[] = {{3, 3, 2, 2}, {5, 5, 4, 4}, {6, 5, 9, 7}, {4, 4, 1, 1}, {7, 4, 7, 7}, {2, 2, 3, 2}, {0, 0, 0, 0}};
  for (int cycle = 0; cycle < 5; ++cycle) {
    for (const auto& r : rounds) {
      std::vector<float> in(2 * r.push);
      for (float& v : in) v = next_in++;
      const std::size_t stored = producer.push_frames(in.data(), 2, r.push);
      ASSERT_EQ(stored, r.stored) << cycle;
      next_in -= float(2 * (r.push - stored));  // the values refused are offered again later
      std::vector<float> out(2 * r.pop, -1.0f);
      ASSERT_EQ(consumer.pop_frames(out.data(), 2, r.pop), r.taken) << cycle;
      for (std::size_t i = 0; i < 2 * r.taken; ++i) ASSERT_EQ(out[i], next_out++) << cycle << " " << i;
      for (std::size_t i = 2 * r.taken; i < out.size(); ++i) ASSERT_EQ(out[i], -1.0f);
    }
  }
  // A lone value is no frame.
  ASSERT_TRUE(producer.push(1.0f));
  float out[2];
  EXPECT_EQ(consumer.pop_frames(out, 2, 1), 0u);
  EXPECT_EQ(consumer.fill(), 1u);
}

class SampleRingRelease : public ::testing::TestWithParam<bool> {};

TEST_P(SampleRingRelease, SecondReleaseFreesTheBlockOnce) {
  auto& counts = test::aligned_128_counts();
  const int made = counts.allocations.load(), freed = counts.deallocations.load();
  auto [producer, consumer] = new_sample_ring(16);
  EXPECT_EQ(counts.allocations.load(), made + 1);
  producer.push(1.0f);
  if (GetParam()) {
    release_ring_half(std::move(consumer));
    EXPECT_EQ(counts.deallocations.load(), freed);
    EXPECT_TRUE(producer.push(2.0f));  // the surviving half keeps working
    release_ring_half(std::move(producer));
  } else {
    release_ring_half(std::move(producer));
    EXPECT_EQ(counts.deallocations.load(), freed);
    EXPECT_EQ(consumer.pop(), 1.0f);  // what was pushed can still be drained
    release_ring_half(std::move(consumer));
  }
  EXPECT_EQ(counts.deallocations.load(), freed + 1);
  // The moved-from halves are empty; their destructors must not release again.
}

std::string release_order_name(const ::testing::TestParamInfo<bool>& order) {
  return order.param ? "ConsumerFirst" : "ProducerFirst";
}

INSTANTIATE_TEST_SUITE_P(BothOrders, SampleRingRelease, ::testing::Values(true, false), release_order_name);

TEST(SampleRing, MovedHalfReleasesOnlyOnce) {
  auto& counts = test::aligned_128_counts();
  const int freed = counts.deallocations.load();
  {
    auto halves = new_sample_ring(8);
    SampleRingProducer moved = std::move(halves.producer);
    SampleRingProducer again;
    again = std::move(moved);
    again.push(1.0f);
    EXPECT_FALSE(moved);
    EXPECT_EQ(halves.consumer.pop(), 1.0f);
  }
  EXPECT_EQ(counts.deallocations.load(), freed + 1);
}

// Two threads: every value arrives once, in order, and the frames stay whole.
// Built under ThreadSanitizer by the ring suite as well. A ring that loses,
// splits or reorders a frame ends the test at once: the reader stops at the first
// frame out of order or when the writer is done and no whole frame is left, and
// the writer stops waiting for room once the reader has stopped.
TEST(SampleRingStress, TwoThreadsKeepOrderAndFrames) {
  constexpr std::uint64_t kFrames = 200000;
  auto [producer, consumer] = new_sample_ring(64);
  std::atomic<bool> reader_stopped{false};
  std::atomic<bool> writer_done{false};
  std::thread writer([&producer = producer, &reader_stopped, &writer_done] {
    auto wait_for_room = [&reader_stopped] {
      if (reader_stopped.load()) return false;
      std::this_thread::yield();
      return true;
    };
    for (std::uint64_t i = 0; i < kFrames;) {
      const float frame[2] = {float(i % 65536), -float(i % 65536)};
      bool stored;
      if (i % 3 == 0) {
        // The per-sample path: the right sample is offered only after the left one fits,
        // waiting for room like a patient producer would.
        bool going = true;
        while (going && !producer.push(frame[0])) going = wait_for_room();
        while (going && !producer.push(frame[1])) going = wait_for_room();
        if (!going) break;
        stored = true;
      } else {
        stored = producer.push_frame(frame, 2);
      }
      if (stored) ++i;
      else if (!wait_for_room()) break;
    }
    writer_done = true;
  });
  std::uint64_t received = 0;
  bool in_order = true;
  while (received < kFrames) {
    // Read before looking at the ring: once it is set, what the ring holds is all
    // that will ever come.
    const bool done = writer_done.load();
    float frame[2];
    bool got;
    if (received % 5 == 0) {
      got = consumer.pop_frame(frame, 2);
    } else if (consumer.fill() >= 2) {
      frame[0] = *consumer.pop();
      frame[1] = *consumer.pop();
      got = true;
    } else {
      got = false;
    }
    if (!got) {
      if (done) break;
      std::this_thread::yield();
      continue;
    }
    const float expected = float(received % 65536);
    if (frame[0] != expected || frame[1] != -expected) {
      in_order = false;
      break;
    }
    ++received;
  }
  reader_stopped = true;
  writer.join();
  EXPECT_TRUE(in_order) << "frame " << received;
  EXPECT_EQ(received, kFrames);
  EXPECT_EQ(consumer.pop(), std::nullopt);
}

}  // namespace
}  // namespace zv
