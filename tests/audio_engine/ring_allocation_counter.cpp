/*
 * Replaces the program's aligned operator new and delete to count allocations and frees at
 * 128-byte alignment.
 */
#include "ring_allocation_counter.h"

#include <cstdlib>
#include <new>

namespace zv::test {

AlignedAllocationCounts& aligned_128_counts() {
  static AlignedAllocationCounts counts;
  return counts;
}

}  // namespace zv::test

void* operator new(std::size_t size, std::align_val_t align) {
  if (static_cast<std::size_t>(align) == 128) zv::test::aligned_128_counts().allocations.fetch_add(1);
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc wants a multiple of the alignment, so 130 bytes at 128 round up to 256.
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  if (!p) throw std::bad_alloc();
  return p;
}

void operator delete(void* p, std::align_val_t align) noexcept {
  // Deleting null frees nothing, so it is not counted.
  if (p && static_cast<std::size_t>(align) == 128) zv::test::aligned_128_counts().deallocations.fetch_add(1);
  std::free(p);
}

void operator delete(void* p, std::size_t, std::align_val_t align) noexcept { operator delete(p, align); }
