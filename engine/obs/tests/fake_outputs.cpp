// The fake's outputs run from a successful start until a stop and live until released;
// registered encoders come from FAKE_OBS_ENCODERS (ids separated by commas);
// FAKE_OBS_START_FAILS makes every start fail, FAKE_OBS_STOP_IGNORED every stop but a forced one,
// FAKE_OBS_ACTIVE_DELAY_MS every look at whether one runs late (recorded then); FAKE_OBS_FRAMES is
// every output's frame count (default 0), read FAKE_OBS_FRAMES_DELAY_MS late, and FAKE_OBS_BYTES
// its byte count (default 0); while the file FAKE_OBS_RELEASE_GATE names exists, releasing an
// output waits (as libobs's release does for a muxer finishing its file). Outputs of a type
// the engine registered run its callbacks, stop when asked, heed none of these knobs, and their
// calls are recorded as "registered_output_..."; once one starts, a video packet of its encoder
// tells that the encoder's first frame was stamped FAKE_OBS_ENCODER_FIRST_FRAME_MS on the
// monotonic clock, when that is set.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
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

// Output types the engine registered, by id, and the outputs made of them with their data and
// video encoder.
struct Registered {
  OutputInfo info;
  void* data = nullptr;
  Encoder* video = nullptr;
};
std::map<std::string, OutputInfo> output_types;
std::map<const Output*, Registered> registered_outputs;

// The registered output `output` is, if any.
Registered* registered_output(const Output* output) {
  std::lock_guard lock(outputs_mutex);
  auto found = registered_outputs.find(output);
  return found != registered_outputs.end() ? &found->second : nullptr;
}

// A keyframe's packet as x264 gives the first frame: decoded two frames before it is shown.
void send_first_packet(Registered& output) {
  const char* first_frame_ms = std::getenv("FAKE_OBS_ENCODER_FIRST_FRAME_MS");
  if (first_frame_ms == nullptr || output.info.encoded_packet == nullptr) return;
  EncoderPacket packet{};
  packet.pts = 0;
  packet.dts = -2;
  packet.timebase_num = 1;
  packet.timebase_den = 30;
  packet.type = encoder_video;
  packet.keyframe = true;
  packet.sys_dts_usec = std::strtoll(first_frame_ms, nullptr, 10) * 1000 - 2 * 1'000'000 / 30;
  packet.encoder = output.video;
  output.info.encoded_packet(output.data, &packet);
}

bool start_registered(Output* output, Registered& registered) {
  fake_obs_record("registered_output_start");
  if (!registered.info.start(registered.data)) return false;
  {
    std::lock_guard lock(outputs_mutex);
    running.insert(output);
  }
  send_first_packet(registered);
  return true;
}

}  // namespace

FAKE_EXPORT void obs_register_output_s(const OutputInfo* info, size_t size) {
  fake_obs_record("obs_register_output_s");
  OutputInfo copy{};
  std::memcpy(&copy, info, std::min(size, sizeof copy));
  std::lock_guard lock(outputs_mutex);
  // Not operator[]: it brings in std::piecewise_construct, a unique symbol, and a library with
  // one is never unloaded, which the engine's tests check it is.
  output_types.erase(info->id);
  output_types.emplace(info->id, copy);
}

// As libobs's shutdown, frees the registered types.
FAKE_EXPORT void obs_shutdown() {
  fake_obs_record("obs_shutdown");
  std::lock_guard lock(outputs_mutex);
  for (auto& [id, info] : output_types) {
    if (info.free_type_data != nullptr) info.free_type_data(info.type_data);
  }
  output_types.clear();
}

FAKE_EXPORT Output* obs_output_create(const char* id, const char*, Settings* settings, Settings*) {
  auto* output = reinterpret_cast<Output*>(new char[8]);
  std::lock_guard lock(outputs_mutex);
  auto type = output_types.find(id);
  if (type == output_types.end()) {
    fake_obs_record("obs_output_create");
    return output;
  }
  fake_obs_record("registered_output_create");
  registered_outputs.erase(output);
  registered_outputs.emplace(output,
                             Registered{type->second, type->second.create(settings, output)});
  return output;
}

FAKE_EXPORT void obs_output_set_video_encoder(Output* output, Encoder* encoder) {
  Registered* registered = registered_output(output);
  fake_obs_record(registered != nullptr ? "registered_output_set_video_encoder"
                                        : "obs_output_set_video_encoder");
  if (registered != nullptr) registered->video = encoder;
}

FAKE_EXPORT bool obs_output_start(Output* output) {
  if (Registered* registered = registered_output(output))
    return start_registered(output, *registered);
  fake_obs_record("obs_output_start");
  if (std::getenv("FAKE_OBS_START_FAILS") != nullptr) return false;
  std::lock_guard lock(outputs_mutex);
  running.insert(output);
  return true;
}

FAKE_EXPORT void obs_output_stop(Output* output) {
  Registered* registered = registered_output(output);
  if (registered != nullptr) {
    fake_obs_record("registered_output_stop");
    registered->info.stop(registered->data, 0);
  } else {
    fake_obs_record("obs_output_stop");
    if (std::getenv("FAKE_OBS_STOP_IGNORED") != nullptr) return;
  }
  std::lock_guard lock(outputs_mutex);
  running.erase(output);
}

FAKE_EXPORT void obs_output_force_stop(Output* output) {
  fake_obs_record("obs_output_force_stop");
  std::lock_guard lock(outputs_mutex);
  running.erase(output);
}

FAKE_EXPORT bool obs_output_active(const Output* output) {
  const char* delay = std::getenv("FAKE_OBS_ACTIVE_DELAY_MS");
  if (delay != nullptr && registered_output(output) == nullptr) {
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
  Registered* registered = registered_output(output);
  const char* gate = std::getenv("FAKE_OBS_RELEASE_GATE");
  if (registered != nullptr) {
    fake_obs_record("registered_output_release");
    registered->info.destroy(registered->data);
  } else {
    while (gate != nullptr && access(gate, F_OK) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fake_obs_record("obs_output_release");
  }
  std::lock_guard lock(outputs_mutex);
  registered_outputs.erase(output);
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
