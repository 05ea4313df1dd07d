#pragma once

// Fakes and fixtures for clip by voice's tests: a microphone fed by the test, outputs that record
// what they play, and a host over private folders.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/voicecmd/host.hpp"

namespace quenda::voicecmd::testing {

namespace fs = std::filesystem;

// Samples the test pushes come out of the next take.
class FakeMicrophone final : public MicrophoneStream {
 public:
  struct Feed {
    std::mutex mutex;
    std::vector<std::int16_t> samples;
    int opened = 0;
  };
  explicit FakeMicrophone(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
  Result<void> take_captured(std::vector<std::int16_t>& samples) override {
    std::lock_guard lock(feed_->mutex);
    samples.insert(samples.end(), feed_->samples.begin(), feed_->samples.end());
    feed_->samples.clear();
    return {};
  }

 private:
  std::shared_ptr<Feed> feed_;
};

struct Played {
  std::string id;
  ReplyWav wav;
};

class FakeAudio final : public ClipVoiceAudio {
 public:
  Result<std::unique_ptr<MicrophoneStream>> open_microphone(const std::string&) override {
    std::lock_guard lock(feed->mutex);
    ++feed->opened;
    return std::unique_ptr<MicrophoneStream>(std::make_unique<FakeMicrophone>(feed));
  }
  Result<void> play(const std::string& id, const ReplyWav& wav,
                    std::chrono::milliseconds) override {
    std::lock_guard lock(mutex);
    played.push_back({id, wav});
    changed.notify_all();
    return {};
  }
  void push(const std::vector<std::int16_t>& samples) {
    std::lock_guard lock(feed->mutex);
    feed->samples.insert(feed->samples.end(), samples.begin(), samples.end());
  }
  // Waits until `count` plays were recorded (at most 90 s).
  std::vector<Played> wait_played(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(90), [&] { return played.size() >= count; });
    return played;
  }

  std::shared_ptr<FakeMicrophone::Feed> feed = std::make_shared<FakeMicrophone::Feed>();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Played> played;
};

// A private folder per test, removed afterwards.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& name)
      : path_(fs::temp_directory_path() / ("voicecmd-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// What the host did towards the program, as the tests read it.
struct Recorded {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<std::string> toasts;
  int saves = 0;

  void add_event(std::string payload) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(payload));
    changed.notify_all();
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  // Waits until an event holds the text (at most `limit`).
  bool wait_event(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      for (const auto& event : events)
        if (event.find(text) != std::string::npos) return true;
      return false;
    });
  }
  // Waits until the latest event holds the text (at most `limit`): the host emits a state after
  // the change it reports, so a change seen is not yet a state sent.
  bool wait_latest_event(const std::string& text,
                         std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      return !events.empty() && events.back().find(text) != std::string::npos;
    });
  }
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quenda::voicecmd::testing
