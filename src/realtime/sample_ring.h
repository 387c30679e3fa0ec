#pragma once
// Lock-free single-producer single-consumer ring of 32-bit float samples between
// real-time threads. Each half keeps a private copy of the other side's position and
// reloads it only when the ring looks full (producer) or empty (consumer), so a push
// or pop in the steady state touches only its slot and its own position.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zv {

// The shared block. The two positions sit in 128-byte stretches of their own so the
// producer's and the consumer's stores never meet in one cache line or an adjacent pair.
struct alignas(128) SampleRing {
  alignas(128) std::atomic<std::uint64_t> read_position{0};
  alignas(128) std::atomic<std::uint64_t> write_position{0};
  alignas(128) float* buffer = nullptr;
  std::uint64_t capacity = 0;
  std::atomic<std::uint8_t> release_mark{0};
};

namespace sample_ring_detail {

inline std::uint64_t distance(std::uint64_t read, std::uint64_t write, std::uint64_t capacity) noexcept {
  return write >= read ? write - read : 2 * capacity - read + write;
}

// Positions run over twice the capacity so a full ring (distance c) differs from an
// empty one (distance 0) without a spare slot.
inline std::uint64_t advance(std::uint64_t position, std::uint64_t count, std::uint64_t capacity) noexcept {
  const std::uint64_t next = position + count;
  return next >= 2 * capacity ? next - 2 * capacity : next;
}

inline std::uint64_t slot(std::uint64_t position, std::uint64_t capacity) noexcept {
  return position < capacity ? position : position - capacity;
}

void release(SampleRing* ring) noexcept;

}  // namespace sample_ring_detail

class SampleRingProducer {
 public:
  SampleRingProducer() = default;
  SampleRingProducer(SampleRingProducer&& other) noexcept { take(other); }
  SampleRingProducer& operator=(SampleRingProducer&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  SampleRingProducer(const SampleRingProducer&) = delete;
  SampleRingProducer& operator=(const SampleRingProducer&) = delete;
  ~SampleRingProducer() { reset(); }

  // Stores one value; false (nothing stored) when the ring is full.
  bool push(float value) noexcept {
    if (!make_room(1)) return false;
    ring_->buffer[sample_ring_detail::slot(write_, ring_->capacity)] = value;
    publish(1);
    return true;
  }

  // Stores all `count` values or none of them, so an interleaved frame is never split.
  bool push_frame(const float* values, std::size_t count) noexcept {
    if (count == 0) return true;
    if (!make_room(count)) return false;
    const std::uint64_t capacity = ring_->capacity;
    std::uint64_t position = write_;
    for (std::size_t i = 0; i < count; ++i) {
      ring_->buffer[sample_ring_detail::slot(position, capacity)] = values[i];
      position = sample_ring_detail::advance(position, 1, capacity);
    }
    publish(count);
    return true;
  }

  // Stores as many whole frames of `frame_size` values as there is room for, at most
  // `frames`, with one publication of the producer's position; answers the number of
  // frames stored.
  std::size_t push_frames(const float* values, std::size_t frame_size, std::size_t frames) noexcept {
    if (!ring_ || frame_size == 0 || frames == 0) return 0;
    const std::uint64_t capacity = ring_->capacity;
    make_room(std::min<std::uint64_t>(std::uint64_t(frame_size) * frames, capacity));
    const std::uint64_t room = capacity - sample_ring_detail::distance(cached_read_, write_, capacity);
    const std::size_t stored = std::size_t(std::min<std::uint64_t>(frames, room / frame_size));
    const std::uint64_t count = std::uint64_t(stored) * frame_size;
    if (count == 0) return 0;
    const std::uint64_t at = sample_ring_detail::slot(write_, capacity);
    const std::uint64_t first = std::min(count, capacity - at);
    std::copy_n(values, first, ring_->buffer + at);
    std::copy_n(values + first, count - first, ring_->buffer);
    publish(count);
    return stored;
  }

  // Reloads the consumer's position and answers the number of values waiting.
  std::uint64_t fill() noexcept {
    if (!ring_) return 0;
    cached_read_ = ring_->read_position.load(std::memory_order_acquire);
    return sample_ring_detail::distance(cached_read_, write_, ring_->capacity);
  }

  std::uint64_t capacity() const noexcept { return ring_ ? ring_->capacity : 0; }
  std::uint64_t write_position() const noexcept { return write_; }
  std::uint64_t cached_read_position() const noexcept { return cached_read_; }
  explicit operator bool() const noexcept { return ring_ != nullptr; }

  // Gives up this half; the last half released frees the ring.
  void reset() noexcept {
    if (ring_) sample_ring_detail::release(ring_);
    ring_ = nullptr;
    cached_read_ = 0;
    write_ = 0;
  }

 private:
  friend struct SampleRingHalves new_sample_ring(std::uint64_t capacity) noexcept;
  explicit SampleRingProducer(SampleRing* ring) noexcept : ring_(ring) {}

  bool make_room(std::uint64_t count) noexcept {
    if (!ring_) return false;
    const std::uint64_t capacity = ring_->capacity;
    if (count > capacity) return false;
    if (capacity - sample_ring_detail::distance(cached_read_, write_, capacity) >= count) return true;
    cached_read_ = ring_->read_position.load(std::memory_order_acquire);
    return capacity - sample_ring_detail::distance(cached_read_, write_, capacity) >= count;
  }

  void publish(std::uint64_t count) noexcept {
    write_ = sample_ring_detail::advance(write_, count, ring_->capacity);
    ring_->write_position.store(write_, std::memory_order_release);
  }

  void take(SampleRingProducer& other) noexcept {
    ring_ = other.ring_;
    cached_read_ = other.cached_read_;
    write_ = other.write_;
    other.ring_ = nullptr;
  }

  SampleRing* ring_ = nullptr;
  std::uint64_t cached_read_ = 0;
  std::uint64_t write_ = 0;
};

class SampleRingConsumer {
 public:
  SampleRingConsumer() = default;
  SampleRingConsumer(SampleRingConsumer&& other) noexcept { take(other); }
  SampleRingConsumer& operator=(SampleRingConsumer&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  SampleRingConsumer(const SampleRingConsumer&) = delete;
  SampleRingConsumer& operator=(const SampleRingConsumer&) = delete;
  ~SampleRingConsumer() { reset(); }

  // The oldest value, or nothing when the ring is empty.
  std::optional<float> pop() noexcept {
    if (!make_available(1)) return std::nullopt;
    const float value = ring_->buffer[sample_ring_detail::slot(read_, ring_->capacity)];
    publish(1);
    return value;
  }

  // Takes `count` values only when all of them are waiting; otherwise takes none.
  bool pop_frame(float* values, std::size_t count) noexcept {
    if (count == 0) return true;
    if (!make_available(count)) return false;
    const std::uint64_t capacity = ring_->capacity;
    std::uint64_t position = read_;
    for (std::size_t i = 0; i < count; ++i) {
      values[i] = ring_->buffer[sample_ring_detail::slot(position, capacity)];
      position = sample_ring_detail::advance(position, 1, capacity);
    }
    publish(count);
    return true;
  }

  // Takes as many whole frames of `frame_size` values as are waiting, at most
  // `max_frames`, with one look at the producer's position and one publication of the
  // consumer's; answers the number of frames taken.
  std::size_t pop_frames(float* values, std::size_t frame_size, std::size_t max_frames) noexcept {
    if (frame_size == 0 || max_frames == 0) return 0;
    if (!ring_) return 0;
    const std::uint64_t capacity = ring_->capacity;
    make_available(std::uint64_t(frame_size) * max_frames);
    const std::uint64_t waiting = sample_ring_detail::distance(read_, cached_write_, capacity);
    const std::size_t frames = std::size_t(std::min<std::uint64_t>(max_frames, waiting / frame_size));
    const std::uint64_t count = std::uint64_t(frames) * frame_size;
    if (count == 0) return 0;
    const std::uint64_t at = sample_ring_detail::slot(read_, capacity);
    const std::uint64_t first = std::min(count, capacity - at);
    std::copy_n(ring_->buffer + at, first, values);
    std::copy_n(ring_->buffer, count - first, values + first);
    publish(count);
    return frames;
  }

  // Reloads the producer's position and answers the number of values waiting.
  std::uint64_t fill() noexcept {
    if (!ring_) return 0;
    cached_write_ = ring_->write_position.load(std::memory_order_acquire);
    return sample_ring_detail::distance(read_, cached_write_, ring_->capacity);
  }

  std::uint64_t capacity() const noexcept { return ring_ ? ring_->capacity : 0; }
  std::uint64_t read_position() const noexcept { return read_; }
  std::uint64_t cached_write_position() const noexcept { return cached_write_; }
  explicit operator bool() const noexcept { return ring_ != nullptr; }

  void reset() noexcept {
    if (ring_) sample_ring_detail::release(ring_);
    ring_ = nullptr;
    read_ = 0;
    cached_write_ = 0;
  }

 private:
  friend struct SampleRingHalves new_sample_ring(std::uint64_t capacity) noexcept;
  explicit SampleRingConsumer(SampleRing* ring) noexcept : ring_(ring) {}

  bool make_available(std::uint64_t count) noexcept {
    if (!ring_) return false;
    const std::uint64_t capacity = ring_->capacity;
    if (sample_ring_detail::distance(read_, cached_write_, capacity) >= count) return true;
    cached_write_ = ring_->write_position.load(std::memory_order_acquire);
    return sample_ring_detail::distance(read_, cached_write_, capacity) >= count;
  }

  void publish(std::uint64_t count) noexcept {
    read_ = sample_ring_detail::advance(read_, count, ring_->capacity);
    ring_->read_position.store(read_, std::memory_order_release);
  }

  void take(SampleRingConsumer& other) noexcept {
    ring_ = other.ring_;
    read_ = other.read_;
    cached_write_ = other.cached_write_;
    other.ring_ = nullptr;
  }

  SampleRing* ring_ = nullptr;
  std::uint64_t read_ = 0;
  std::uint64_t cached_write_ = 0;
};

// The two halves of a new ring, producer first.
struct SampleRingHalves {
  SampleRingProducer producer;
  SampleRingConsumer consumer;
};

// An empty ring of `capacity` float slots. A size that cannot be allocated ends the
// program (the exception cannot leave this function).
SampleRingHalves new_sample_ring(std::uint64_t capacity) noexcept;

inline bool push_sample(SampleRingProducer& producer, float value) noexcept { return producer.push(value); }
inline std::optional<float> pop_sample(SampleRingConsumer& consumer) noexcept { return consumer.pop(); }
inline void release_ring_half(SampleRingProducer&& producer) noexcept { producer.reset(); }
inline void release_ring_half(SampleRingConsumer&& consumer) noexcept { consumer.reset(); }

}  // namespace zv
