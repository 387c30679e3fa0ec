#pragma once
// Hands values from one writer thread to one real-time reader without locks, waits or
// copies on the reader's side: three preallocated slots, of which the writer owns one,
// the reader owns one and the third is the latest hand-over, named by one atomic index.
// A writer never waits for the reader, so a render stream that stopped calling back
// cannot hold up a command; the reader only swaps indices.

#include <array>
#include <atomic>
#include <cstdint>

namespace zv {

template <class T>
class TripleBuffer {
 public:
  TripleBuffer() = default;
  TripleBuffer(const TripleBuffer&) = delete;
  TripleBuffer& operator=(const TripleBuffer&) = delete;

  // Writer side: the slot to fill, then publish() hands it over. One writer at a time.
  T& back() noexcept { return slots_[back_]; }
  void publish() noexcept {
    const std::uint32_t previous = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel);
    back_ = previous & kIndex;
  }

  // Reader side: the slot the reader owns; it stays the reader's until the next take().
  T& front() noexcept { return slots_[front_]; }
  // Whether a hand-over waits that take() would swap in.
  bool fresh() const noexcept { return (middle_.load(std::memory_order_relaxed) & kFresh) != 0; }
  // Swaps in the latest hand-over when there is one since the last take; answers whether
  // it did.
  bool take() noexcept {
    if (!fresh()) return false;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
    return true;
  }

 private:
  static constexpr std::uint32_t kIndex = 3;
  static constexpr std::uint32_t kFresh = 4;

  std::array<T, 3> slots_{};
  // Each index is touched by one side only; the middle one by both, atomically.
  std::uint32_t back_ = 0;
  std::atomic<std::uint32_t> middle_{1};
  std::uint32_t front_ = 2;
};

}  // namespace zv
