// The fake's sound: the audio capture callbacks connected, in the order they were connected;
// a test sends a block of sound through one with fake_obs_send_sound.
#include <mutex>
#include <utility>
#include <vector>

#include "engine/obs/tests/fake_obs.hpp"

using namespace quenda::obs;

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Capture {
  Source* source;
  AudioCaptureCallback callback;
  void* param;
};

std::mutex captures_mutex;
std::vector<Capture> captures;

}  // namespace

FAKE_EXPORT void obs_source_add_audio_capture_callback(Source* source,
                                                       AudioCaptureCallback callback, void* param) {
  fake_obs_record("obs_source_add_audio_capture_callback");
  std::lock_guard lock(captures_mutex);
  captures.push_back({source, callback, param});
}

FAKE_EXPORT void obs_source_remove_audio_capture_callback(Source* source,
                                                          AudioCaptureCallback callback,
                                                          void* param) {
  fake_obs_record("obs_source_remove_audio_capture_callback");
  std::lock_guard lock(captures_mutex);
  std::erase_if(captures, [&](const Capture& capture) {
    return capture.source == source && capture.callback == callback && capture.param == param;
  });
}

// Sends one block through the `nth` connected callback; false when there are fewer.
FAKE_EXPORT bool fake_obs_send_sound(size_t nth) {
  std::lock_guard lock(captures_mutex);
  if (nth >= captures.size()) return false;
  const Capture& capture = captures[nth];
  capture.callback(capture.param, capture.source, nullptr, false);
  return true;
}
