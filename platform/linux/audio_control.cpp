// Endpoint control on PulseAudio (or PipeWire's pulse server): the server's one default per
// direction stands for every role, volume is the sink's or source's, and a cable is a null sink
// with a remap source of its monitor.
#include "platform/audio_control.hpp"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/pulse_connection.hpp"

namespace quenda::platform {
namespace {

using namespace pulse;

constexpr pa_volume_t kNormal = PA_VOLUME_NORM;

// The context remembers the code of its latest failure. The fallback text covers a request that
// failed without leaving a code there.
Error server_error(PulseConnection& pulse, const std::string& fallback) {
  int code = pa_context_errno(pulse.context());
  return Error(code != 0 ? pa_strerror(code) : fallback);
}

struct VolumeFacts {
  bool found = false;
  pa_cvolume volume{};
  bool muted = false;
};

// The server's answer arrives as one call per match and then a closing call with a nonzero
// end_of_list and no info. The out pointer is the caller's VolumeFacts, which must stay alive
// until the operation is over.
template <class Info>
void take_volume(pa_context*, const Info* info, int end_of_list, void* out) {
  if (end_of_list != 0 || info == nullptr) return;
  auto& facts = *static_cast<VolumeFacts*>(out);
  facts.found = true;
  facts.volume = info->volume;
  facts.muted = info->mute != 0;
}

// The endpoint's volume and mute as the server holds them.
Result<VolumeFacts> volume_of(PulseConnection& pulse, AudioDirection direction,
                              const std::string& id) {
  VolumeFacts facts;
  pa_operation* operation =
      direction == AudioDirection::Output
          ? pa_context_get_sink_info_by_name(pulse.context(), id.c_str(), take_volume<pa_sink_info>,
                                             &facts)
          : pa_context_get_source_info_by_name(pulse.context(), id.c_str(),
                                               take_volume<pa_source_info>, &facts);
  // A finished operation does not prove that the endpoint exists, so found is checked as well: it
  // stays false when only the closing call came.
  if (!pulse.finish(operation) || !facts.found) return server_error(pulse, "No such entity");
  return facts;
}

// Serves the requests answered by a plain yes or no. Callers preset the bool to false, so a
// request that gets no answer counts as refused.
void on_success(pa_context*, int success, void* out) {
  *static_cast<bool*>(out) = success != 0;
}

// Channels are averaged into one figure: 0x8000 of 0x10000 gives 0.5, which on the server's cubic
// scale is about -18 dB. A volume amplified beyond normal gives a scalar above 1, and mute leaves
// both figures unchanged.
EndpointVolume endpoint_volume(const pa_cvolume& volume, bool muted) {
  pa_volume_t average = pa_cvolume_avg(&volume);
  return EndpointVolume{static_cast<float>(average) / static_cast<float>(kNormal),
                        static_cast<float>(pa_sw_volume_to_dB(average)), muted};
}

// A connection of its own, served on its own thread: every change event of the endpoint's kind
// brings a fresh read of its volume.
class PulseVolumeWatch final : public VolumeWatch {
 public:
  PulseVolumeWatch(AudioDirection direction, std::string id,
                   std::function<void(const EndpointVolume&)> changed)
      : direction_(direction), id_(std::move(id)), changed_(std::move(changed)) {}
  ~PulseVolumeWatch() override {
    // The flag is set before the wake, so the woken thread finds it in its loop condition. The
    // join must come before the members go, because the thread uses the connection and the
    // handler; after a failed start there is no thread to join.
    stop_.store(true);
    pulse_.wake();
    if (thread_.joinable()) thread_.join();
  }

  Result<void> start() {
    if (!pulse_.usable()) return Error("The sound server cannot be reached");
    auto facts = volume_of(pulse_, direction_, id_);
    if (!facts) return facts.error();
    // The handler first runs here, on the caller's thread and before start() returns, so the
    // caller has a value without waiting for a change.
    changed_(endpoint_volume(facts->volume, facts->muted));
    // Set before subscribing, so that no event can arrive while there is no callback to take it.
    pa_context_set_subscribe_callback(pulse_.context(), &PulseVolumeWatch::on_event, this);
    bool done = false;
    auto mask = direction_ == AudioDirection::Output ? PA_SUBSCRIPTION_MASK_SINK
                                                     : PA_SUBSCRIPTION_MASK_SOURCE;
    if (!pulse_.finish(pa_context_subscribe(pulse_.context(), mask, on_success, &done)) || !done)
      return server_error(pulse_, "The sound server refused to report changes");
    thread_ = std::thread([this] {
      // Normal priority, whoever made the watch: an audio thread's threads inherit its own.
      sched_param normal{};
      pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
      // The loop ends on stop_ or when serve() returns false. Nothing here connects again, so
      // after a lost connection the watch stays silent and a new one has to be made.
      while (!stop_.load() && pulse_.serve(std::chrono::milliseconds(500))) {
      }
    });
    return {};
  }

 private:
  static void on_event(pa_context* context, pa_subscription_event_type_t type, uint32_t,
                       void* self) {
    // The type packs the kind of endpoint and the kind of event into one number, and the mask
    // picks out the latter. The event's index is not compared, so a change to another sink or
    // source also triggers a read, and the handler may receive a volume it already has.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE) return;
    auto& watch = *static_cast<PulseVolumeWatch*>(self);
    pa_operation* operation =
        watch.direction_ == AudioDirection::Output
            ? pa_context_get_sink_info_by_name(context, watch.id_.c_str(),
                                               &PulseVolumeWatch::on_info<pa_sink_info>, self)
            : pa_context_get_source_info_by_name(context, watch.id_.c_str(),
                                                 &PulseVolumeWatch::on_info<pa_source_info>, self);
    // Dropping this reference does not cancel the request; on_info runs when the answer comes.
    // Waiting for it inside a callback would block the very loop that has to deliver it.
    if (operation != nullptr) pa_operation_unref(operation);
  }
  template <class Info>
  static void on_info(pa_context*, const Info* info, int end_of_list, void* self) {
    // If the endpoint has vanished, only the closing call arrives and the handler is not called.
    if (end_of_list != 0 || info == nullptr) return;
    static_cast<PulseVolumeWatch*>(self)->changed_(endpoint_volume(info->volume, info->mute != 0));
  }

  AudioDirection direction_;
  std::string id_;
  std::function<void(const EndpointVolume&)> changed_;
  // Separate from the control's connection, which is used under that class's mutex. start() works
  // on it from the caller's thread until thread_ takes over; after that, other threads may only
  // wake it.
  PulseConnection pulse_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A module that could not be loaded is reported as PA_INVALID_INDEX, the same value callers
// preset.
void on_index(pa_context*, uint32_t index, void* out) {
  *static_cast<uint32_t*>(out) = index;
}

bool listed(const std::vector<AudioEndpoint>& endpoints, const std::string& id) {
  for (const auto& endpoint : endpoints)
    if (endpoint.id == id) return true;
  return false;
}

// Methods using the kept connection hold mutex_ from connect() until their last use of the pointer
// it returns, because the next connect() may destroy that connection and put another in its place.
class PulseAudioControl final : public AudioControl {
 public:
  std::vector<AudioEndpoint> endpoints(AudioDirection direction) override {
    std::lock_guard lock(mutex_);
    PulseConnection* found = connect();
    // An unreachable server looks the same to the caller as one without endpoints.
    if (!found) return {};
    PulseConnection& pulse = *found;
    return direction == AudioDirection::Output ? list_sinks(pulse) : list_sources(pulse);
  }

  std::optional<std::string> default_endpoint(AudioDirection direction, AudioRole role) override {
    std::lock_guard lock(mutex_);
    PulseConnection* found = connect();
    if (!found) return std::nullopt;
    PulseConnection& pulse = *found;
    if (role == AudioRole::communications) {
      auto remembered = communications_.find(direction);
      if (remembered != communications_.end()) {
        auto present =
            direction == AudioDirection::Output ? list_sinks(pulse) : list_sources(pulse);
        // A remembered endpoint counts only while it is present; otherwise the server's default
        // answers. The entry is not erased, so a device that is unplugged and returns under the
        // same name gets the role back.
        if (listed(present, remembered->second)) return remembered->second;
      }
    }
    ServerDefaults defaults = server_defaults(pulse);
    std::string id = direction == AudioDirection::Output ? defaults.sink : defaults.source;
    if (id.empty()) return std::nullopt;
    return id;
  }

  Result<void> set_default_endpoint(AudioDirection direction, const std::string& id,
                                    AudioRole role) override {
    std::lock_guard lock(mutex_);
    PulseConnection* found = connect();
    if (!found) return Error("The sound server cannot be reached");
    PulseConnection& pulse = *found;
    if (role == AudioRole::communications) {
      // The server has one default per direction: this role's choice is only remembered.
      auto present = direction == AudioDirection::Output ? list_sinks(pulse) : list_sources(pulse);
      // The server is not asked to store this choice, so an unknown name has to be caught here.
      if (!listed(present, id)) return Error("No such entity");
      communications_[direction] = id;
      return {};
    }
    bool done = false;
    pa_operation* operation =
        direction == AudioDirection::Output
            ? pa_context_set_default_sink(pulse.context(), id.c_str(), on_success, &done)
            : pa_context_set_default_source(pulse.context(), id.c_str(), on_success, &done);
    if (!pulse.finish(operation) || !done) return server_error(pulse, "No such entity");
    return {};
  }

  Result<void> set_format(AudioDirection, const std::string&, const AudioFormat&) override {
    return Error("unsupported");
  }

  Result<EndpointVolume> volume(AudioDirection direction, const std::string& id) override {
    std::lock_guard lock(mutex_);
    PulseConnection* found = connect();
    if (!found) return Error("The sound server cannot be reached");
    PulseConnection& pulse = *found;
    auto facts = volume_of(pulse, direction, id);
    if (!facts) return facts.error();
    return endpoint_volume(facts->volume, facts->muted);
  }

  Result<std::unique_ptr<VolumeWatch>> watch_volume(
      AudioDirection direction, const std::string& id,
      std::function<void(const EndpointVolume&)> changed) override {
    // mutex_ is not taken: the watch has its own connection, and the handler's first call during
    // start() may therefore use this control without deadlock.
    auto watch = std::make_unique<PulseVolumeWatch>(direction, id, std::move(changed));
    if (auto started = watch->start(); !started) return started.error();
    return std::unique_ptr<VolumeWatch>(std::move(watch));
  }

  Result<void> set_volume(AudioDirection direction, const std::string& id, float scalar) override {
    std::lock_guard lock(mutex_);
    PulseConnection* found = connect();
    if (!found) return Error("The sound server cannot be reached");
    PulseConnection& pulse = *found;
    // The present volume is read for its channel count, which the new one must match. All channels
    // then get the same value, so a left-right balance is lost.
    auto facts = volume_of(pulse, direction, id);
    if (!facts) return facts.error();
    pa_cvolume volume = facts->volume;
    pa_cvolume_set(&volume, volume.channels,
                   static_cast<pa_volume_t>(std::clamp(scalar, 0.0f, 1.0f) * kNormal + 0.5f));
    bool done = false;
    pa_operation* operation = direction == AudioDirection::Output
                                  ? pa_context_set_sink_volume_by_name(pulse.context(), id.c_str(),
                                                                       &volume, on_success, &done)
                                  : pa_context_set_source_volume_by_name(
                                        pulse.context(), id.c_str(), &volume, on_success, &done);
    if (!pulse.finish(operation) || !done) return server_error(pulse, "No such entity");
    return {};
  }

  Result<void> set_muted(AudioDirection direction, const std::string& id, bool muted) override {
    std::lock_guard lock(mutex_);
    PulseConnection* found = connect();
    if (!found) return Error("The sound server cannot be reached");
    PulseConnection& pulse = *found;
    bool done = false;
    pa_operation* operation =
        direction == AudioDirection::Output
            ? pa_context_set_sink_mute_by_name(pulse.context(), id.c_str(), muted ? 1 : 0,
                                               on_success, &done)
            : pa_context_set_source_mute_by_name(pulse.context(), id.c_str(), muted ? 1 : 0,
                                                 on_success, &done);
    if (!pulse.finish(operation) || !done) return server_error(pulse, "No such entity");
    return {};
  }

  CableOutcome install_cable(const CableSpec& cable) override {
    std::lock_guard lock(mutex_);
    PulseConnection* found = connect();
    if (!found)
      return {CableOutcome::Kind::refused, PA_ERR_CONNECTIONREFUSED,
              pa_strerror(PA_ERR_CONNECTIONREFUSED)};
    PulseConnection& pulse = *found;
    // Each half is looked up by name, so a repeated install changes nothing and a cable with one
    // half missing gets just that half.
    bool has_sink = listed(list_sinks(pulse), cable.sink_name);
    bool has_source = listed(list_sources(pulse), cable.source_name);
    if (has_sink && has_source) return {CableOutcome::Kind::existed, 0, {}};
    // Keeps this value when the sink already existed, which tells the cleanup below that there is
    // no sink of this call to unload.
    uint32_t sink_module = PA_INVALID_INDEX;
    if (!has_sink) {
      // The only quoting the server takes for descriptions with spaces and parentheses.
      std::string arguments = "sink_name=" + cable.sink_name +
                              " rate=48000 sink_properties='device.description=\"" +
                              cable.input_name + "\"'";
      if (auto refused = load(pulse, "module-null-sink", arguments, sink_module)) return *refused;
    }
    if (!has_source) {
      // The server names a sink's monitor after the sink, so sink "x" is read through "x.monitor".
      // The sink must therefore exist before this module is loaded.
      std::string arguments = "source_name=" + cable.source_name + " master=" + cable.sink_name +
                              ".monitor source_properties='device.description=\"" +
                              cable.output_name + "\"'";
      uint32_t source_module = PA_INVALID_INDEX;
      if (auto refused = load(pulse, "module-remap-source", arguments, source_module)) {
        // A half-made cable is taken away again.
        if (sink_module != PA_INVALID_INDEX) {
          bool done = false;
          // The result is ignored. The refusal was captured before this request, so the caller
          // still gets the reason the source failed, whatever happens to the unloading.
          pulse.finish(pa_context_unload_module(pulse.context(), sink_module, on_success, &done));
        }
        return *refused;
      }
    }
    return {CableOutcome::Kind::made, 0, {}};
  }

 private:
  // An empty result means the module was loaded and index holds its number. The caller must preset
  // index to PA_INVALID_INDEX, since the callback may not run at all.
  static std::optional<CableOutcome> load(PulseConnection& pulse, const char* module,
                                          const std::string& arguments, uint32_t& index) {
    pa_operation* operation =
        pa_context_load_module(pulse.context(), module, arguments.c_str(), on_index, &index);
    if (pulse.finish(operation) && index != PA_INVALID_INDEX) return std::nullopt;
    int code = pa_context_errno(pulse.context());
    return CableOutcome{CableOutcome::Kind::refused, code, pa_strerror(code)};
  }

  // One connection, kept between calls and made again when the server went away; under mutex_.
  PulseConnection* connect() {
    // What the server sent meanwhile tells whether it is still there.
    if (pulse_) pulse_->dispatch_pending();
    // A fresh connection is tried once per call. If it is unusable too, the caller gets null and
    // the next call tries again.
    if (!pulse_ || !pulse_->usable()) pulse_ = std::make_unique<PulseConnection>();
    return pulse_->usable() ? pulse_.get() : nullptr;
  }

  std::mutex mutex_;
  std::unique_ptr<PulseConnection> pulse_;
  // Choices for the communications role, held in this process only: other programs do not see them
  // and they end with it.
  std::map<AudioDirection, std::string> communications_;
};

}  // namespace

AudioControl& audio_control() {
  // Made on first use, which the language guards against concurrent callers, and shared by the
  // whole process.
  static PulseAudioControl real;
  return real;
}

}  // namespace quenda::platform
