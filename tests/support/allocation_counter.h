#pragma once
// Counts heap allocations of the calling thread while a scope is armed, to show that the
// audio path allocates nothing.

namespace zv::test {

class CountAllocations {
 public:
  CountAllocations();
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;
  int count() const;
};

}  // namespace zv::test
