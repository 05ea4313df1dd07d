#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/audiocap/record_stream.hpp"

namespace quenda::audiocap::testing {

// A clock that moves only when the capture sleeps on it, and stands still once it reaches
// `limit` (so the test can stop the capture at a known moment).
class SteppingClock {
 public:
  explicit SteppingClock(std::chrono::microseconds limit) : limit_(limit) {}

  CaptureClock clock() {
    return {[this] { return base_ + std::chrono::microseconds(elapsed_.load()); },
            [this](std::chrono::microseconds span) {
              if (elapsed_.load() >= limit_.count()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              } else {
                elapsed_ += span.count();
              }
            }};
  }
  bool reached_limit() const { return elapsed_.load() >= limit_.count(); }
  std::chrono::steady_clock::time_point base() const { return base_; }

 private:
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::chrono::microseconds limit_;
  std::atomic<std::int64_t> elapsed_ = 0;
};

struct ScriptedPacket {
  std::string bytes;  // empty: a hole
  std::uint32_t frames = 0;
  bool silent = false;
  std::optional<std::chrono::steady_clock::time_point> captured = std::nullopt;
  // Ready once the capture's clock reaches this; at once when unset.
  std::optional<std::chrono::steady_clock::time_point> delivered = std::nullopt;
};

// A stream that delivers the scripted packets that are ready each time it is asked.
class FakeStream final : public RecordStream {
 public:
  FakeStream(std::uint32_t rate, std::uint16_t channels, std::deque<ScriptedPacket> packets,
             CaptureClock clock)
      : block_(float_format_block(rate, channels)),
        rate_(rate),
        align_(4u * channels),
        packets_(std::move(packets)),
        clock_(std::move(clock)) {}

  const std::string& format_block() const override { return block_; }
  std::uint32_t frame_rate() const override { return rate_; }
  std::uint32_t block_align() const override { return align_; }
  Result<void> start() override { return {}; }
  Result<std::optional<AudioPacket>> peek() override {
    if (packets_.empty()) return std::optional<AudioPacket>();
    if (packets_.front().delivered && clock_.now() < *packets_.front().delivered) {
      return std::optional<AudioPacket>();
    }
    current_ = std::move(packets_.front());
    packets_.pop_front();
    return std::optional<AudioPacket>(AudioPacket{
        std::span(reinterpret_cast<const std::byte*>(current_.bytes.data()), current_.bytes.size()),
        current_.frames, current_.silent, current_.captured});
  }
  void release() override {}
  void stop() override {}

 private:
  std::string block_;
  std::uint32_t rate_;
  std::uint32_t align_;
  std::deque<ScriptedPacket> packets_;
  CaptureClock clock_;
  ScriptedPacket current_;
};

// Opens fake streams of 48 kHz stereo with the next script, or fails as told.
class FakeStreams final : public RecordStreams {
 public:
  Result<std::unique_ptr<RecordStream>> open(const AudioSource& source) override {
    std::lock_guard lock(mutex);
    opened.push_back(source.device.value_or("<default output>"));
    if (!failure.empty()) return Error(failure);
    return std::unique_ptr<RecordStream>(
        std::make_unique<FakeStream>(rate, channels, script, clock));
  }

  std::mutex mutex;
  std::vector<std::string> opened;
  std::string failure;
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  std::deque<ScriptedPacket> script;
  CaptureClock clock;  // the one the scripted deliveries wait on
};

}  // namespace quenda::audiocap::testing
