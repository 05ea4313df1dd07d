/*
 * Provides a libobs source that records one program's sound from PulseAudio. A source runs its own
 * threaded main loop, which lists the server's playback streams and picks those whose process
 * belongs to the wanted program. A picked stream first gets an entry in a map, then its sink is
 * looked up, then a record stream is opened; what arrives is mixed and handed to libobs with
 * running timestamps. Server events, new settings and reconnects change the same map, so they take
 * the main loop's lock or run in callbacks that hold it.
 */
#include "engine/linux/app_capture_source.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

#include "engine/app_audio/stream_mixer.hpp"
#include "engine/obs/profile.hpp"
#include "platform/linux/pulse_properties.hpp"

namespace quenda::engine {
namespace {

using namespace std::chrono_literals;

// Record streams and output share this rate; PulseAudio converts from whatever rate the sink runs
// at.
constexpr uint32_t kRate = 48000;
// A server that went away is looked for again this often.
constexpr pa_usec_t kReconnectDelay = 1'000'000;
// Output timestamps follow the clock; they are set to it again when they drift this far.
constexpr int64_t kMaxDriftNs = 100'000'000;

// Held by reference, the Obs object has to outlive the registration and the sources made from it.
struct AppCaptureType {
  const obs::Obs& obs;
  ProgramOf program_of;
};

// One libobs per process: the registered type is kept until libobs frees it.
AppCaptureType* registered = nullptr;

// A steady clock, so setting the system time cannot make the output timestamps jump.
int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class AppCapture {
 public:
  AppCapture(const AppCaptureType& type, obs::Settings* settings, obs::Source* source)
      : obs_(type.obs),
        program_of_(type.program_of),
        source_(source),
        program_(program_of_window_setting(
            obs::to_string(obs_.obs_data_get_string(settings, "window")))),
        loop_(pa_threaded_mainloop_new()) {
    // Without a main loop the source exists but stays silent; update and the destructor test for
    // the same null.
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    connect();
    pa_threaded_mainloop_unlock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  ~AppCapture() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    disconnect();
    // A pending timer holds a pointer to this object and would fire into freed memory.
    if (retry_ != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
    pa_threaded_mainloop_unlock(loop_);
    // Stopping waits for the loop's thread, which needs the lock to finish, so the lock must be
    // released first.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  // PulseAudio's callbacks hold this object's address, so it cannot be copied.
  AppCapture(const AppCapture&) = delete;
  AppCapture& operator=(const AppCapture&) = delete;

  void update(obs::Settings* settings) {
    std::string program =
        program_of_window_setting(obs::to_string(obs_.obs_data_get_string(settings, "window")));
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    // Settings that name the same program leave the running streams alone, so the sound has no
    // gap.
    if (program != program_) {
      program_ = std::move(program);
      drop_all();
      // The answers come later through on_input, which by then compares against the new program.
      list_inputs();
    }
    pa_threaded_mainloop_unlock(loop_);
  }

 private:
  // The sink is the one the stream is, or will be, recorded from; on_input compares it to notice a
  // move.
  struct Capture {
    pa_stream* stream;
    uint32_t sink;
  };

  // The main loop's lock is held in everything below (PulseAudio's callbacks run with it).

  void connect() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quenda app audio");
    if (context_ == nullptr) return;
    pa_context_set_state_callback(context_, &AppCapture::on_state, this);
    pa_context_set_subscribe_callback(context_, &AppCapture::on_event, this);
    // Never start a sound server of our own.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) retry_later();
  }

  void disconnect() {
    drop_all();
    if (context_ == nullptr) return;
    // Disconnecting ends the context and reports that state; on_state would answer it by
    // scheduling a reconnect.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  void retry_later() {
    // Repeated failures share one pending timer.
    if (retry_ != nullptr) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), kReconnectDelay);
    retry_ = api->time_new(
        api, &when,
        [](pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
          auto& capture = *static_cast<AppCapture*>(self);
          api->time_free(event);
          // Cleared before connecting again: connect may fail at once and call retry_later, which
          // does nothing while a timer is noted.
          capture.retry_ = nullptr;
          capture.disconnect();
          capture.connect();
        },
        this);
  }

  static void on_state(pa_context* context, void* self) {
    auto& capture = *static_cast<AppCapture*>(self);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        // Subscribing comes before listing, so that a stream starting in between is not missed.
        // One reported twice does no harm, as on_input passes over what it already holds.
        pa_operation_unref(
            pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
        capture.list_inputs();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        capture.drop_all();
        // The failed context is kept until the timer fires, and disconnect releases it then.
        capture.retry_later();
        break;
      default:
        break;
    }
  }

  void list_inputs() {
    // Nothing is lost by returning here: on_state lists the streams once the connection is ready.
    if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
    if (pa_operation* listing =
            pa_context_get_sink_input_info_list(context_, &AppCapture::on_input, this)) {
      // This gives up the handle only; the request goes on and still calls back.
      pa_operation_unref(listing);
    }
  }

  static void on_event(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                       void* self) {
    auto& capture = *static_cast<AppCapture*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    // A removed stream can no longer be asked about, so it is dropped by its index. New and
    // changed ones are looked up and go through on_input alike.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
      capture.drop(index);
      return;
    }
    if (pa_operation* asked =
            pa_context_get_sink_input_info(context, index, &AppCapture::on_input, self)) {
      pa_operation_unref(asked);
    }
  }

  static void on_input(pa_context* context, const pa_sink_input_info* input, int end, void* self) {
    auto& capture = *static_cast<AppCapture*>(self);
    if (end != 0 || input == nullptr) return;
    // An empty program matches nothing, even if a process's own program comes out empty too.
    bool ours =
        !capture.program_.empty() &&
        capture.program_of_(platform::pulse::process_id(input->proplist)) == capture.program_;
    auto held = capture.captures_.find(input->index);
    // A stream moved to another output is captured there afresh.
    if (held != capture.captures_.end() && (!ours || held->second.sink != input->sink)) {
      capture.drop(input->index);
      // The erased entry's iterator is no longer valid, and the end marks the stream as free to
      // capture. An input moved from sink 1 to sink 2 is dropped above and entered again below
      // with sink 2.
      held = capture.captures_.end();
    }
    if (!ours || held != capture.captures_.end()) return;
    // Entered before the sink is asked about, so that another event arriving before the answer
    // does not send a second request.
    capture.captures_[input->index] = {nullptr, input->sink};
    // The sink's answer does not say which input it was asked for, so the request carries the
    // index. The callback deletes it at the end marker, or the code below does when nothing could
    // be sent.
    auto* request = new std::pair<AppCapture*, uint32_t>(&capture, input->index);
    pa_operation* asked = pa_context_get_sink_info_by_index(
        context, input->sink,
        [](pa_context*, const pa_sink_info* sink, int end, void* data) {
          auto* asked = static_cast<std::pair<AppCapture*, uint32_t>*>(data);
          // The answer, then the end of the list (or an error) once.
          if (end != 0) {
            delete asked;
          } else if (sink != nullptr) {
            asked->first->record(asked->second, *sink);
          }
        },
        request);
    if (asked != nullptr) {
      pa_operation_unref(asked);
    } else {
      delete request;
      capture.captures_.erase(input->index);
    }
  }

  // A record stream on the sink's monitor that carries only the one sink input.
  void record(uint32_t input, const pa_sink_info& sink) {
    // The answer comes late: by now the input may be gone, may have its stream already or may have
    // moved to another sink.
    auto held = captures_.find(input);
    if (held == captures_.end() || held->second.stream != nullptr ||
        held->second.sink != sink.index) {
      return;
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, StreamMixer::kChannels};
    pa_stream* stream = pa_stream_new(context_, "Quenda app audio", &spec, nullptr);
    if (stream == nullptr) {
      captures_.erase(held);
      return;
    }
    // Has to be set before connecting. Without it the monitor would deliver everything the sink
    // plays.
    pa_stream_set_monitor_stream(stream, input);
    pa_stream_set_read_callback(stream, &AppCapture::on_read, this);
    pa_stream_set_state_callback(stream, &AppCapture::on_stream_state, this);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    // The other sizes are left to the server. This one asks for data in pieces of one mixer block,
    // counted in bytes.
    attributes.fragsize = StreamMixer::kBlockFrames * StreamMixer::kChannels * sizeof(float);
    // The stream stays on the monitor it was opened for, as on_input handles moves itself.
    // Recording does not keep an idle sink from being suspended.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    std::string monitor = std::to_string(sink.monitor_source);
    if (pa_stream_connect_record(stream, monitor.c_str(), &attributes, flags) < 0) {
      pa_stream_unref(stream);
      // With the entry gone, a later event for this input can try again.
      captures_.erase(held);
      return;
    }
    held->second.stream = stream;
    // The mixer learns of the input only once its stream is connecting, so failed attempts above
    // leave nothing to undo there.
    mixer_.add(input);
  }

  static void on_stream_state(pa_stream* stream, void* self) {
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      // The monitored input's index is the key of captures_, so it leads back to the entry.
      static_cast<AppCapture*>(self)->drop(pa_stream_get_monitor_stream(stream));
    }
  }

  static void on_read(pa_stream* stream, size_t, void* self) {
    auto& capture = *static_cast<AppCapture*>(self);
    uint32_t input = pa_stream_get_monitor_stream(stream);
    const void* data = nullptr;
    size_t bytes = 0;
    // Zero bytes mean that the buffer is empty; such a peek must not be followed by a drop, so the
    // loop ends there.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 &&
           bytes > 0) {
      // A hole carries no samples but is dropped all the same.
      if (data != nullptr) {
        // A stereo frame of floats takes 8 bytes, so 3840 bytes are pushed as 480 frames.
        capture.mixer_.push(input, static_cast<const float*>(data),
                            bytes / (sizeof(float) * StreamMixer::kChannels));
      }
      pa_stream_drop(stream);
    }
    capture.mixer_.mix(
        [&](const float* samples, uint32_t frames) { capture.output(samples, frames); });
  }

  void output(const float* samples, uint32_t frames) {
    int64_t now = monotonic_ns();
    // Zero means nothing has been sent yet. Otherwise timestamps run on by frame count, which
    // hides uneven callback times, until a pause in the sound or a slow drift puts them more than
    // 100 ms off the clock.
    if (next_timestamp_ == 0 || std::llabs(now - next_timestamp_) > kMaxDriftNs)
      next_timestamp_ = now;
    obs::SourceAudio audio{};
    // The samples are interleaved, so the first plane holds both channels.
    audio.data[0] = reinterpret_cast<const uint8_t*>(samples);
    audio.frames = frames;
    audio.speakers = obs::speakers_stereo;
    audio.format = obs::audio_format_float;
    audio.samples_per_sec = kRate;
    audio.timestamp = static_cast<uint64_t>(next_timestamp_);
    obs_.obs_source_output_audio(source_, &audio);
    // 480 frames advance the time by 10,000,000 ns. The product before the division is
    // 480,000,000,000, which needs the 64-bit type.
    next_timestamp_ += int64_t{frames} * 1'000'000'000 / kRate;
  }

  void drop(uint32_t input) {
    auto held = captures_.find(input);
    if (held == captures_.end()) return;
    if (pa_stream* stream = held->second.stream) {
      // Detached first, as disconnecting reports a final state and on_stream_state would call drop
      // again for the same input.
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    captures_.erase(held);
    // Also reached for an input whose sink was still being asked about and which was never added.
    mixer_.remove(input);
  }

  void drop_all() {
    // drop erases the entry it is given, so the loop takes the first one afresh instead of holding
    // an iterator.
    while (!captures_.empty())
      drop(captures_.begin()->first);
  }

  const obs::Obs& obs_;
  ProgramOf program_of_;
  obs::Source* source_;
  std::string program_;

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  pa_time_event* retry_ = nullptr;
  std::map<uint32_t, Capture> captures_;  // by sink input; no stream while its sink is asked
  StreamMixer mixer_;
  int64_t next_timestamp_ = 0;
};

}  // namespace

// Returns what follows the second colon, with "#3A" turned back into a colon:
// "Title:Class:my#3Aapp" gives "my:app". With fewer than two colons the result is empty, and the
// source then captures nothing.
std::string program_of_window_setting(std::string_view setting) {
  size_t first = setting.find(':');
  size_t second = first == std::string_view::npos ? first : setting.find(':', first + 1);
  if (second == std::string_view::npos) return {};
  std::string program;
  std::string_view rest = setting.substr(second + 1);
  for (size_t at = 0; at < rest.size(); ++at) {
    if (rest.substr(at, 3) == "#3A") {
      program += ':';
      // Together with the loop's own step this passes the three characters of the escape.
      at += 2;
    } else {
      program += rest[at];
    }
  }
  return program;
}

void register_app_audio_capture(const obs::Obs& obs, ProgramOf program_of) {
  // Once per libobs: its shutdown frees the type again.
  if (registered != nullptr) return;
  // Owned by libobs from the registration on, through type_data, and deleted in free_type_data.
  registered = new AppCaptureType{obs, std::move(program_of)};
  obs::SourceInfo info{};
  info.id = obs::profile::app_audio_capture.data();
  info.type = 0;
  info.output_flags = obs::source_audio | obs::source_do_not_duplicate;
  info.get_name = [](void*) { return "Application Audio Capture"; };
  info.create = [](obs::Settings* settings, obs::Source* source) -> void* {
    return registered != nullptr ? new AppCapture(*registered, settings, source) : nullptr;
  };
  info.destroy = [](void* data) { delete static_cast<AppCapture*>(data); };
  info.update = [](void* data, obs::Settings* settings) {
    static_cast<AppCapture*>(data)->update(settings);
  };
  info.type_data = registered;
  info.free_type_data = [](void* data) {
    // The comparison keeps a type that is not the current one from clearing the current
    // registration.
    if (data == registered) registered = nullptr;
    delete static_cast<AppCaptureType*>(data);
  };
  // The size tells libobs which fields the structure has.
  obs.obs_register_source_s(&info, sizeof info);
}

}  // namespace quenda::engine
