#include "realtime/sample_ring.h"

namespace zv {

namespace sample_ring_detail {

void release(SampleRing* ring) noexcept {
  // The first half out only marks the ring; the second one frees it.
  const std::uint8_t previous = ring->release_mark.fetch_or(0x80, std::memory_order_acq_rel);
  if ((previous & 0x80) == 0) return;
  delete[] ring->buffer;
  delete ring;
}

}  // namespace sample_ring_detail

SampleRingHalves new_sample_ring(std::uint64_t capacity) noexcept {
  auto* ring = new SampleRing;
  // Slots are always written before they are read, so they are left uninitialised.
  ring->buffer = capacity == 0 ? nullptr : new float[capacity];
  ring->capacity = capacity;
  return SampleRingHalves{SampleRingProducer(ring), SampleRingConsumer(ring)};
}

}  // namespace zv
