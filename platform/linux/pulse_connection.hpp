#pragma once

// One short-lived connection to the PulseAudio server (or PipeWire's pulse server) driven on the
// calling thread, and the small helpers of its queries.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio_devices.hpp"

namespace quenda::platform::pulse {

// A server that does not answer within this time counts as absent.
inline constexpr auto kServerDeadline = std::chrono::seconds(2);

// One short-lived connection to the PulseAudio server (or PipeWire's pulse server), driven on
// the calling thread. Every query fails to an empty answer.
class PulseConnection {
 public:
  PulseConnection() : loop_(pa_mainloop_new()) {
    if (loop_ == nullptr) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Quenda");
    if (context_ == nullptr) return;
    // Never start a sound server of our own: the user's one or none.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    connected_ = iterate_until(
                     [&] { return !PA_CONTEXT_IS_GOOD(state()) || state() == PA_CONTEXT_READY; }) &&
                 state() == PA_CONTEXT_READY;
  }

  ~PulseConnection() {
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Connected and not failed since.
  bool usable() const { return connected_ && PA_CONTEXT_IS_GOOD(state()); }
  pa_context* context() const { return context_; }

  // Handles what the server has sent meanwhile, without waiting for more.
  void dispatch_pending() {
    while (usable() && pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
    }
  }

  // Waits at most `limit` for what the server sends and handles it; false once the connection
  // failed. `wake` from another thread ends the wait early.
  bool serve(std::chrono::milliseconds limit) {
    if (!usable()) return false;
    auto waited = std::chrono::duration_cast<std::chrono::microseconds>(limit);
    if (pa_mainloop_prepare(loop_, static_cast<int>(waited.count())) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0 && usable();
  }
  void wake() { pa_mainloop_wakeup(loop_); }

  // Waits for an operation that the callbacks complete; false when it fails or times out.
  bool finish(pa_operation* operation) {
    if (operation == nullptr) return false;
    bool done =
        iterate_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    bool ok = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return ok;
  }

 private:
  pa_context_state_t state() const { return pa_context_get_state(context_); }

  bool iterate_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kServerDeadline;
    while (!done()) {
      if (!PA_CONTEXT_IS_GOOD(state())) return false;
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool connected_ = false;
};

inline std::string text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

template <class Info>
struct ListRequest {
  std::function<void(const Info&)> each;
  static void callback(pa_context*, const Info* info, int end_of_list, void* self) {
    if (end_of_list == 0 && info != nullptr) static_cast<ListRequest*>(self)->each(*info);
  }
};

struct ServerDefaults {
  std::string sink;
  std::string source;
};

inline ServerDefaults server_defaults(PulseConnection& pulse) {
  ServerDefaults defaults;
  auto on_server = [](pa_context*, const pa_server_info* info, void* out) {
    if (info == nullptr) return;
    auto& found = *static_cast<ServerDefaults*>(out);
    found.sink = text_or_empty(info->default_sink_name);
    found.source = text_or_empty(info->default_source_name);
  };
  pulse.finish(pa_context_get_server_info(pulse.context(), on_server, &defaults));
  return defaults;
}

inline std::vector<AudioEndpoint> list_sinks(PulseConnection& pulse) {
  std::vector<AudioEndpoint> sinks;
  ListRequest<pa_sink_info> request{[&](const pa_sink_info& sink) {
    sinks.push_back({text_or_empty(sink.name), text_or_empty(sink.description)});
  }};
  if (!pulse.finish(pa_context_get_sink_info_list(pulse.context(),
                                                  &ListRequest<pa_sink_info>::callback, &request)))
    return {};
  return sinks;
}

// Inputs are the sources that are not the monitor of an output.
inline std::vector<AudioEndpoint> list_sources(PulseConnection& pulse) {
  std::vector<AudioEndpoint> sources;
  ListRequest<pa_source_info> request{[&](const pa_source_info& source) {
    if (source.monitor_of_sink != PA_INVALID_INDEX) return;
    sources.push_back({text_or_empty(source.name), text_or_empty(source.description)});
  }};
  if (!pulse.finish(pa_context_get_source_info_list(
          pulse.context(), &ListRequest<pa_source_info>::callback, &request)))
    return {};
  return sources;
}

}  // namespace quenda::platform::pulse
