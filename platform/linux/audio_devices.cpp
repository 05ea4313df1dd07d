#include "platform/audio_devices.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/pulse_connection.hpp"
#include "platform/linux/pulse_properties.hpp"

namespace quenda::platform {
namespace {

using namespace pulse;
using std::chrono::steady_clock;

// A peak meter on one sink input: a record stream on its sink's monitor that carries only that
// input, in peak-detect mode at 25 values a second (the server computes the peaks).
class PeakMeter {
 public:
  PeakMeter(pa_context* context, uint32_t input, uint32_t sink, uint32_t monitor_source)
      : sink_(sink) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kPeaksPerSecond, 1};
    stream_ = pa_stream_new(context, "Quenda peak meter", &spec, nullptr);
    if (stream_ == nullptr) return;
    pa_stream_set_monitor_stream(stream_, input);
    pa_stream_set_read_callback(stream_, &PeakMeter::on_read, this);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = sizeof(float);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT |
                                                PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    std::string source = std::to_string(monitor_source);
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) release();
  }
  ~PeakMeter() { release(); }
  PeakMeter(const PeakMeter&) = delete;
  PeakMeter& operator=(const PeakMeter&) = delete;

  // Still measuring the input on `sink`.
  bool measures(uint32_t sink) const {
    return stream_ != nullptr && sink == sink_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
  }

  // The highest peak of about the last second; 0 when nothing was measured in that time.
  float peak() const { return steady_clock::now() - held_at_ <= kPeakHold ? held_ : 0.0f; }

 private:
  static constexpr uint32_t kPeaksPerSecond = 25;
  static constexpr auto kPeakHold = std::chrono::seconds(1);

  static void on_read(pa_stream* stream, size_t, void* self) {
    auto& meter = *static_cast<PeakMeter*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 &&
           bytes > 0) {
      // A hole in the stream carries no data but is dropped all the same.
      if (data != nullptr) {
        const auto* peaks = static_cast<const float*>(data);
        for (size_t index = 0; index < bytes / sizeof(float); ++index)
          meter.hold(std::fabs(peaks[index]));
      }
      pa_stream_drop(stream);
    }
  }

  void hold(float value) {
    auto now = steady_clock::now();
    if (value >= held_ || now - held_at_ > kPeakHold) {
      held_ = value;
      held_at_ = now;
    }
  }

  void release() {
    if (stream_ == nullptr) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  pa_stream* stream_ = nullptr;
  uint32_t sink_;
  float held_ = 0.0f;
  steady_clock::time_point held_at_;
};

struct SinkFacts {
  std::string name;
  uint32_t monitor_source = PA_INVALID_INDEX;
};

struct InputFacts {
  uint32_t index;
  uint32_t sink;
  uint32_t pid;
  bool playing;
  std::string application;
};

constexpr const char* kUnreachable =
    "Could not list the audio devices: the sound server cannot be reached";

class PulseAudioDevices final : public AudioDevices {
 public:
  AudioEndpointList endpoints(AudioDirection direction) override {
    PulseConnection pulse;
    if (!pulse.usable()) return {{}, {}, kUnreachable};
    AudioEndpointList list;
    ServerDefaults defaults = server_defaults(pulse);
    if (direction == AudioDirection::Output) {
      list.default_id = std::move(defaults.sink);
      list.endpoints = list_sinks(pulse);
    } else {
      list.default_id = std::move(defaults.source);
      list.endpoints = list_sources(pulse);
    }
    return list;
  }

  // Peaks need streams that live between queries: one connection is kept for them. A stream
  // seen for the first time has no peak yet (0); it has one from the next query on.
  std::vector<AudioSession> sessions() override {
    std::lock_guard lock(mutex_);
    if (!connect()) return {};
    pulse_->dispatch_pending();
    std::map<uint32_t, SinkFacts> sinks;
    ListRequest<pa_sink_info> sink_list{[&](const pa_sink_info& sink) {
      sinks[sink.index] = {text_or_empty(sink.name), sink.monitor_source};
    }};
    std::vector<InputFacts> inputs;
    ListRequest<pa_sink_input_info> input_list{[&](const pa_sink_input_info& input) {
      inputs.push_back({input.index, input.sink, process_id(input.proplist), input.corked == 0,
                        text_or_empty(pa_proplist_gets(input.proplist, PA_PROP_APPLICATION_NAME))});
    }};
    // Both lists are asked for at once: the server answers them in one round trip.
    pa_operation* sink_request = pa_context_get_sink_info_list(
        pulse_->context(), &ListRequest<pa_sink_info>::callback, &sink_list);
    pa_operation* input_request = pa_context_get_sink_input_info_list(
        pulse_->context(), &ListRequest<pa_sink_input_info>::callback, &input_list);
    bool sinks_listed = pulse_->finish(sink_request);
    if (!pulse_->finish(input_request) || !sinks_listed) return {};

    std::vector<AudioSession> sessions;
    std::map<uint32_t, std::unique_ptr<PeakMeter>> meters;
    for (InputFacts& input : inputs) {
      auto sink = sinks.find(input.sink);
      AudioSession session{.pid = input.pid,
                           .endpoint_id = sink != sinks.end() ? sink->second.name : "",
                           .playing = input.playing,
                           .application = std::move(input.application)};
      std::unique_ptr<PeakMeter>& meter = meters[input.index];
      if (auto kept = meters_.find(input.index);
          kept != meters_.end() && kept->second->measures(input.sink)) {
        meter = std::move(kept->second);
        session.peak = meter->peak();
      } else if (sink != sinks.end()) {
        meter = std::make_unique<PeakMeter>(pulse_->context(), input.index, input.sink,
                                            sink->second.monitor_source);
      }
      sessions.push_back(std::move(session));
    }
    // Meters of inputs that have gone are dropped here.
    meters_ = std::move(meters);
    return sessions;
  }

  std::string default_output() override {
    std::lock_guard lock(mutex_);
    if (!connect()) return {};
    return server_defaults(*pulse_).sink;
  }

 private:
  // Connects, or connects again after the server went away (its streams went with it).
  bool connect() {
    if (pulse_ && pulse_->usable()) return true;
    meters_.clear();
    pulse_ = std::make_unique<PulseConnection>();
    return pulse_->usable();
  }

  std::mutex mutex_;
  // Declared after the connection, so that the meters are dropped before it.
  std::unique_ptr<PulseConnection> pulse_;
  std::map<uint32_t, std::unique_ptr<PeakMeter>> meters_;
};

}  // namespace

AudioDevices& audio_devices() {
  static PulseAudioDevices real;
  return real;
}

}  // namespace quenda::platform
