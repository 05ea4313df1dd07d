#pragma once

// Record streams over the platform's sound streams: 32-bit float at the source's own rate and
// channels, about 10 ms a delivery.

#include <memory>
#include <mutex>

#include "app/audiocap/record_stream.hpp"
#include "platform/audio_streams.hpp"

namespace quenda::audiocap {

class SystemRecordStreams final : public RecordStreams {
 public:
  // `connect` is asked for a connection until one is made; later opens share it.
  explicit SystemRecordStreams(
      std::function<Result<std::unique_ptr<platform::AudioStreams>>()> connect);

  Result<std::unique_ptr<RecordStream>> open(const AudioSource& source) override;

 private:
  Result<platform::AudioStreams*> connection();

  std::function<Result<std::unique_ptr<platform::AudioStreams>>()> connect_;
  std::mutex mutex_;
  std::unique_ptr<platform::AudioStreams> streams_;
};

}  // namespace quenda::audiocap
