// The fake's outputs run from a successful start until a stop and live until released;
// registered encoders come from FAKE_OBS_ENCODERS (ids separated by commas);
// FAKE_OBS_START_FAILS makes every start fail, FAKE_OBS_STOP_IGNORED every stop but a forced one,
// FAKE_OBS_ACTIVE_DELAY_MS every look at whether one runs late (recorded then); FAKE_OBS_FRAMES is
// every output's frame count (default 0), read FAKE_OBS_FRAMES_DELAY_MS late, and FAKE_OBS_BYTES
// its byte count (default 0); while the file FAKE_OBS_RELEASE_GATE names exists, releasing an
// output waits (as libobs's release does for a muxer finishing its file).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/obs/tests/fake_obs.hpp"

using namespace quenda::obs;

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex outputs_mutex;
std::set<const Output*> running;

}  // namespace

FAKE_EXPORT Output* obs_output_create(const char*, const char*, Settings*, Settings*) {
  fake_obs_record("obs_output_create");
  return reinterpret_cast<Output*>(new char[8]);
}

FAKE_EXPORT bool obs_output_start(Output* output) {
  fake_obs_record("obs_output_start");
  if (std::getenv("FAKE_OBS_START_FAILS") != nullptr) return false;
  std::lock_guard lock(outputs_mutex);
  running.insert(output);
  return true;
}

FAKE_EXPORT void obs_output_stop(Output* output) {
  fake_obs_record("obs_output_stop");
  if (std::getenv("FAKE_OBS_STOP_IGNORED") != nullptr) return;
  std::lock_guard lock(outputs_mutex);
  running.erase(output);
}

FAKE_EXPORT void obs_output_force_stop(Output* output) {
  fake_obs_record("obs_output_force_stop");
  std::lock_guard lock(outputs_mutex);
  running.erase(output);
}

FAKE_EXPORT bool obs_output_active(const Output* output) {
  if (const char* delay = std::getenv("FAKE_OBS_ACTIVE_DELAY_MS")) {
    fake_obs_record("obs_output_active");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
  std::lock_guard lock(outputs_mutex);
  return running.contains(output);
}

FAKE_EXPORT bool obs_enum_encoder_types(size_t index, const char** id) {
  static std::vector<std::string> ids;
  if (index == 0) {
    ids.clear();
    std::stringstream list(std::getenv("FAKE_OBS_ENCODERS") ? std::getenv("FAKE_OBS_ENCODERS")
                                                            : "");
    for (std::string item; std::getline(list, item, ',');)
      ids.push_back(item);
  }
  if (index >= ids.size()) return false;
  *id = ids[index].c_str();
  return true;
}

FAKE_EXPORT void obs_output_release(Output* output) {
  if (const char* gate = std::getenv("FAKE_OBS_RELEASE_GATE")) {
    while (access(gate, F_OK) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fake_obs_record("obs_output_release");
  std::lock_guard lock(outputs_mutex);
  running.erase(output);
  delete[] reinterpret_cast<char*>(output);
}

FAKE_EXPORT int obs_output_get_total_frames(const Output*) {
  fake_obs_record("obs_output_get_total_frames");
  if (const char* delay = std::getenv("FAKE_OBS_FRAMES_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
  const char* frames = std::getenv("FAKE_OBS_FRAMES");
  return frames != nullptr ? std::atoi(frames) : 0;
}

// libobs's clock, the monotonic one, or FAKE_OBS_FRAME_TIME_MS on it.
FAKE_EXPORT uint64_t obs_get_video_frame_time() {
  fake_obs_record("obs_get_video_frame_time");
  if (const char* at = std::getenv("FAKE_OBS_FRAME_TIME_MS")) {
    return std::strtoull(at, nullptr, 10) * 1'000'000;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

FAKE_EXPORT uint64_t obs_output_get_total_bytes(const Output*) {
  fake_obs_record("obs_output_get_total_bytes");
  const char* bytes = std::getenv("FAKE_OBS_BYTES");
  return bytes != nullptr ? std::strtoull(bytes, nullptr, 10) : 0;
}
