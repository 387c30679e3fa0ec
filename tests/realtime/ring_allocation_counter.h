#pragma once
// Counts the 128-byte-aligned allocations of the test binary: only the ring's shared
// block is allocated that way, so the counts show when it is made and freed.

#include <atomic>

namespace zv::test {

struct AlignedAllocationCounts {
  std::atomic<int> allocations{0};
  std::atomic<int> deallocations{0};
};

AlignedAllocationCounts& aligned_128_counts();

}  // namespace zv::test
