#pragma once

// A single-producer single-consumer ring of float samples, shared with the audio callbacks: no
// lock, and nothing allocated after construction.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

namespace voice_types {

class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity)
      : capacity_(capacity), slots_(std::make_unique<float[]>(capacity)) {}
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Producer side. False (the sample not stored) when the ring is full.
  bool push(float sample) {
    const std::size_t write = write_.load(std::memory_order_relaxed);
    if (distance(write, cached_read_) == capacity_) {
      cached_read_ = read_.load(std::memory_order_acquire);
      if (distance(write, cached_read_) == capacity_) return false;
    }
    slots_[slot(write)] = sample;
    write_.store(advance(write), std::memory_order_release);
    return true;
  }

  // Consumer side. False when the ring is empty.
  bool pop(float& sample) {
    const std::size_t read = read_.load(std::memory_order_relaxed);
    if (cached_write_ == read) {
      cached_write_ = write_.load(std::memory_order_acquire);
      if (cached_write_ == read) return false;
    }
    sample = slots_[slot(read)];
    read_.store(advance(read), std::memory_order_release);
    return true;
  }

  // Producer side: as many of `count` samples as fit; the number stored.
  std::size_t push(const float* samples, std::size_t count) {
    const std::size_t write = write_.load(std::memory_order_relaxed);
    cached_read_ = read_.load(std::memory_order_acquire);
    const std::size_t stored = std::min(count, capacity_ - distance(write, cached_read_));
    const std::size_t at = slot(write);
    const std::size_t first = std::min(stored, capacity_ - at);
    std::copy_n(samples, first, &slots_[at]);
    std::copy_n(samples + first, stored - first, &slots_[0]);
    write_.store(move_on(write, stored), std::memory_order_release);
    return stored;
  }

  // Consumer side: up to `count` samples into `samples` (or dropped when it is null); the
  // number taken.
  std::size_t pop(float* samples, std::size_t count) {
    const std::size_t read = read_.load(std::memory_order_relaxed);
    cached_write_ = write_.load(std::memory_order_acquire);
    const std::size_t taken = std::min(count, distance(cached_write_, read));
    if (samples != nullptr) {
      const std::size_t at = slot(read);
      const std::size_t first = std::min(taken, capacity_ - at);
      std::copy_n(&slots_[at], first, samples);
      std::copy_n(&slots_[0], taken - first, samples + first);
    }
    read_.store(move_on(read, taken), std::memory_order_release);
    return taken;
  }

  // Samples held now, as either side sees it.
  std::size_t occupancy() const {
    return distance(write_.load(std::memory_order_acquire), read_.load(std::memory_order_acquire));
  }
  std::size_t free_space() const { return capacity_ - occupancy(); }

 private:
  // Positions run over 0..2N-1, so that a full ring differs from an empty one.
  std::size_t slot(std::size_t position) const {
    return position < capacity_ ? position : position - capacity_;
  }
  std::size_t advance(std::size_t position) const {
    return position + 1 == 2 * capacity_ ? 0 : position + 1;
  }
  std::size_t move_on(std::size_t position, std::size_t count) const {
    const std::size_t moved = position + count;
    return moved >= 2 * capacity_ ? moved - 2 * capacity_ : moved;
  }
  std::size_t distance(std::size_t write, std::size_t read) const {
    return write >= read ? write - read : write + 2 * capacity_ - read;
  }

  const std::size_t capacity_;
  std::unique_ptr<float[]> slots_;
  alignas(64) std::atomic<std::size_t> write_{0};
  std::size_t cached_read_ = 0;  // the producer's
  alignas(64) std::atomic<std::size_t> read_{0};
  std::size_t cached_write_ = 0;  // the consumer's
};

}  // namespace voice_types
