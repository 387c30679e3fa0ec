/*
 * Replaces the global operator new and delete so that a test can count the heap allocations made
 * on its own thread. The forms of new go through two helpers, one that throws and one that returns
 * null, which raise the thread's counter while it is armed and take memory from the test heap. The
 * forms of delete give it back to that same heap. A CountAllocations object arms the counter for
 * its lifetime.
 */
#include "allocation_counter.h"

#include <cstddef>
#include <new>

#include "test_heap.h"

namespace {

// One pair per thread: allocations on other threads do not disturb the count, and no locking is
// needed.
thread_local bool armed = false;
thread_local int allocations = 0;

void* allocate(std::size_t size, std::size_t align) {
  // Counted before the attempt, so an allocation that fails is counted too.
  if (armed) ++allocations;
  void* p = zv::test::heap_allocate(size, align);
  // The plain forms of new may not return null; callers rely on the exception.
  if (!p) throw std::bad_alloc();
  return p;
}

void* allocate_or_null(std::size_t size, std::size_t align) noexcept {
  if (armed) ++allocations;
  return zv::test::heap_allocate(size, align);
}

}  // namespace

namespace zv::test {

// The state belongs to the thread, not the object, so scopes on one thread must not overlap: an
// inner one would reset the count and, on ending, disarm the outer.
CountAllocations::CountAllocations() {
  allocations = 0;
  armed = true;
}
CountAllocations::~CountAllocations() { armed = false; }
int CountAllocations::count() const { return allocations; }

}  // namespace zv::test

// Types aligned more strictly than this arrive through the align_val_t forms.
void* operator new(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate(size, std::size_t(align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate(size, std::size_t(align)); }
void operator delete(void* p) noexcept { zv::test::heap_free(p); }
void operator delete[](void* p) noexcept { zv::test::heap_free(p); }
// Size and alignment are dropped, since the heap frees by pointer alone.
void operator delete(void* p, std::size_t) noexcept { zv::test::heap_free(p); }
void operator delete[](void* p, std::size_t) noexcept { zv::test::heap_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { zv::test::heap_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { zv::test::heap_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { zv::test::heap_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { zv::test::heap_free(p); }
// The nothrow forms too: a sanitizer runtime replaces them on its own, and what they
// return must come back through the delete above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, std::size_t(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, std::size_t(align));
}
// The language calls these when a constructor throws after a nothrow new.
void operator delete(void* p, const std::nothrow_t&) noexcept { zv::test::heap_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { zv::test::heap_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { zv::test::heap_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { zv::test::heap_free(p); }
