/*
 * Replaces the aligned operator new and delete for the whole test binary, counting requests with
 * alignment 128 and passing the storage work to the test heap.
 */
#include "ring_allocation_counter.h"

#include <new>

#include "../support/test_heap.h"

namespace zv::test {

AlignedAllocationCounts& aligned_128_counts() {
  // Built on first use, so an allocation during static initialization still finds the counters
  // ready.
  static AlignedAllocationCounts counts;
  return counts;
}

}  // namespace zv::test

void* operator new(std::size_t size, std::align_val_t align) {
  // Counted before the heap is asked, so a failed request counts too.
  if (static_cast<std::size_t>(align) == 128) zv::test::aligned_128_counts().allocations.fetch_add(1);
  void* p = zv::test::heap_allocate(size, static_cast<std::size_t>(align));
  if (!p) throw std::bad_alloc();
  return p;
}

void operator delete(void* p, std::align_val_t align) noexcept {
  // Deleting null frees nothing and must not be counted.
  if (p && static_cast<std::size_t>(align) == 128) zv::test::aligned_128_counts().deallocations.fetch_add(1);
  zv::test::heap_free(p);
}

void operator delete(void* p, std::size_t, std::align_val_t align) noexcept { operator delete(p, align); }

// The nothrow form too: a sanitizer runtime replaces it on its own.
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  if (static_cast<std::size_t>(align) == 128) zv::test::aligned_128_counts().allocations.fetch_add(1);
  return zv::test::heap_allocate(size, static_cast<std::size_t>(align));
}

void operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept { operator delete(p, align); }
