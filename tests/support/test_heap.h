#pragma once
// Raw heap calls for the replaced operators new and delete of the test binaries; Windows
// has no aligned_alloc, and what _aligned_malloc returns must go back to _aligned_free.

#include <cstddef>
#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace zv::test {

inline void* heap_allocate(std::size_t size, std::size_t align) {
  if (align < alignof(std::max_align_t)) align = alignof(std::max_align_t);
  if (size == 0) size = 1;
#if defined(_WIN32)
  return _aligned_malloc(size, align);
#else
  return align == alignof(std::max_align_t) ? std::malloc(size)
                                            : std::aligned_alloc(align, (size + align - 1) / align * align);
#endif
}

inline void heap_free(void* p) {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

}  // namespace zv::test
