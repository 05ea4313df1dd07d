#include "engine/capture/encoder_clock.hpp"

#include <map>
#include <mutex>

namespace quenda::engine {
namespace {

constexpr const char* clock_output_id = "quenda_encoder_clock";

struct ClockType {
  const obs::Obs& obs;
};
// The registered type, for its callbacks; cleared when libobs frees the type at shutdown.
ClockType* clock_type = nullptr;

// Each watched encoder's first keyframe packet's stamp, once a keyframe has told it. Packets
// arrive on the encoder's thread, and a stopped output may still hand over one: only watched
// encoders count.
std::mutex first_packets_mutex;
std::map<const obs::Encoder*, std::optional<uint64_t>> first_packets;

void note_packet(const obs::EncoderPacket& packet) {
  if (packet.type != obs::encoder_video || !packet.keyframe || packet.timebase_den <= 0) return;
  // Keyframes lead their frames by the same decode time: the first one's packet was stamped
  // this one's frames earlier.
  const int64_t pts_ns = packet.pts * 1'000'000'000 * packet.timebase_num / packet.timebase_den;
  const int64_t first_ns = packet.sys_dts_usec * 1000 - pts_ns;
  std::lock_guard lock(first_packets_mutex);
  auto watched = first_packets.find(packet.encoder);
  if (watched != first_packets.end() && !watched->second) {
    watched->second = static_cast<uint64_t>(first_ns);
  }
}

void register_clock_output(const obs::Obs& obs) {
  // Once per libobs: its shutdown frees the type again.
  if (clock_type != nullptr) return;
  obs::OutputInfo info{};
  info.id = clock_output_id;
  info.flags = obs::output_video | obs::output_encoded;
  info.get_name = [](void*) { return "Encoder Clock"; };
  info.create = [](obs::Settings*, obs::Output* output) -> void* { return output; };
  info.destroy = [](void*) {};
  info.start = [](void* data) {
    auto* output = static_cast<obs::Output*>(data);
    const obs::Obs& obs = clock_type->obs;
    return obs.obs_output_can_begin_data_capture(output, 0) &&
           obs.obs_output_initialize_encoders(output, 0) &&
           obs.obs_output_begin_data_capture(output, 0);
  };
  info.stop = [](void* data, uint64_t) {
    clock_type->obs.obs_output_end_data_capture(static_cast<obs::Output*>(data));
  };
  info.encoded_packet = [](void*, obs::EncoderPacket* packet) {
    if (packet != nullptr) note_packet(*packet);
  };
  clock_type = new ClockType{obs};
  info.type_data = clock_type;
  info.free_type_data = [](void* data) {
    if (data == clock_type) clock_type = nullptr;
    delete static_cast<ClockType*>(data);
  };
  obs.obs_register_output_s(&info, sizeof info);
}

}  // namespace

void EncoderClock::watch(obs::Encoder* video) {
  stop();
  register_clock_output(obs_);
  output_ = {obs_,
             obs_.obs_output_create(clock_output_id, "Quenda Encoder Clock", nullptr, nullptr)};
  if (!output_) return;
  {
    std::lock_guard lock(first_packets_mutex);
    first_packets[video].reset();
  }
  watched_ = video;
  obs_.obs_output_set_video_encoder(output_.get(), video);
  obs_.obs_output_start(output_.get());
}

void EncoderClock::stop() {
  if (!output_) return;
  obs_.obs_output_stop(output_.get());
  {
    std::lock_guard lock(first_packets_mutex);
    first_packets.erase(watched_);
  }
  watched_ = nullptr;
  releaser_.release(std::move(output_));
}

std::optional<uint64_t> EncoderClock::first_keyframe_packet_ns() const {
  std::lock_guard lock(first_packets_mutex);
  auto watched = first_packets.find(watched_);
  return watched != first_packets.end() ? watched->second : std::nullopt;
}

}  // namespace quenda::engine
