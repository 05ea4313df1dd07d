/*
 * Serves requests and drives the audio pipeline from one loop on the calling thread. A detached
 * thread feeds the request channel from standard input, while device probes and monitor opens
 * deliver their results through futures that the loop polls without blocking. Each turn drains the
 * requests, collects finished work, processes audio, sends meters and parks. Replies may therefore
 * come in another order than their requests, matched by id.
 */
#include "voice/worker/worker.hpp"

#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "voice/dsp/engine.hpp"
#include "voice/worker/devices.hpp"
#include "voice/worker/pipeline.hpp"
#include "voice/worker/protocol.hpp"
#include "voice/worker/requests.hpp"

namespace voice {
namespace {

namespace json = quenda::json;
using quenda::Error;
using quenda::Result;
using quenda::platform::AudioStreams;

// Each pending probe has a thread of its own, so this also bounds the threads: a fifth request is
// refused while four wait.
constexpr std::size_t kMaxPendingProbes = 4;
// Probe threads do not wake the loop, so this bounds how long a finished probe waits during a
// park.
constexpr auto kLongestPark = std::chrono::milliseconds(20);
// Checked once a turn, so it is a minimum: with undisturbed parks of 20 ms, meters go out about
// every 60 ms.
constexpr auto kMetersInterval = std::chrono::milliseconds(50);

struct PendingProbe {
  json::Value id;
  std::future<Result<json::Value>> result;
};

// A configure waiting for its monitor device. The config is kept here and becomes current only if
// the open and the steps after it succeed.
struct PendingMonitor {
  json::Value id;
  voice_types::Config config;
  PendingMonitorOpen result;
};

// A configure's or start's reply value.
json::Value outcome_value(const voice_types::Config& config, std::string_view outcome) {
  return json::Object{{"config", config_value(config)}, {"outcome", outcome}};
}

class Worker {
 public:
  Worker(quenda::platform::AudioDevices& devices, StreamsSource streams,
         std::filesystem::path models, Waker& waker)
      : devices_(devices),
        streams_(std::move(streams)),
        models_(std::move(models)),
        waker_(waker) {}

  void run(RequestChannel& channel) {
    last_meters_ = std::chrono::steady_clock::now();
    for (;;) {
      if (!handle_requests(channel)) return finish();
      collect_probes();
      collect_monitor();
      // Repeated each turn, so that the registration follows a pipeline that was started, stopped
      // or lost to a fault.
      set_mmcss(registration_, pipeline_ != nullptr, current_streams());
      if (pipeline_) tick();
      send_meters_when_due();
      channel.park(kLongestPark);
    }
  }

 private:
  // Dropping the probe futures does not wait for their threads, because they come from promises.
  // The release wait is last, after the pending open and the pipeline have been let go.
  void finish() {
    set_mmcss(registration_, false, current_streams());
    pending_probes_.clear();
    pending_monitor_.reset();
    pipeline_.reset();
    wait_for_releases();
  }

  // False once the reader has gone.
  bool handle_requests(RequestChannel& channel) {
    for (;;) {
      auto taken = channel.try_take();
      if (taken.closed) return false;
      if (!taken.request) return true;
      handle(*taken.request);
    }
  }

  void handle(const json::Value& request) {
    const json::Value id = request_id(request);
    const std::string_view op = request_op(request);
    // Probes touch neither the pipeline nor the config, so they are taken even while a monitor
    // opens. Of the rest only stop gets through, as it cancels the open.
    if (op == "probe") return probe(id);
    if (pending_monitor_ && op != "stop")
      return reply(id, Error("The monitoring device is still opening"));
    if (op == "start") return reply(id, start(request));
    if (op == "stop") return stop(id);
    if (op == "configure") return configure(id, request);
    reply(id, Error("Unknown voice worker operation"));
  }

  // The reply of the request that parked a monitor open is held back until the open ends.
  void reply(const json::Value& id, const Result<json::Value>& outcome) {
    if (pending_monitor_ && pending_monitor_->id == id) return;
    send_response(id, outcome);
  }

  // Turns a failed connection into null, for callers that can go on without streams.
  AudioStreams* current_streams() {
    auto streams = streams_();
    return streams.ok() ? *streams : nullptr;
  }

  // Enumerates on a separate thread, so that slow devices do not hold up the audio loop. The
  // thread captures the devices by reference and a copy of the source, but not the Worker, which
  // it may outlive.
  void probe(const json::Value& id) {
    if (pending_probes_.size() >= kMaxPendingProbes)
      return reply(id, Error("Device refresh is already in progress"));
    std::promise<Result<json::Value>> promise;
    pending_probes_.push_back({id, promise.get_future()});
    // The thread is not joined: it posts its result, or breaks the promise if it dies.
    std::thread([&devices = devices_, streams = streams_, promise = std::move(promise)]() mutable {
      auto connected = streams();
      promise.set_value(probe_devices(devices, connected.ok() ? *connected : nullptr));
    }).detach();
  }

  void collect_probes() {
    // Runs backwards because removal moves the last entry into the gap. With three entries and the
    // middle one done, entry 2 moves to slot 1; it was already checked, so none is missed.
    for (std::size_t at = pending_probes_.size(); at-- > 0;) {
      auto& pending = pending_probes_[at];
      if (pending.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
      // Stays as the answer if the promise was broken, in which case get throws.
      Result<json::Value> outcome = Error("Audio device enumeration exited unexpectedly");
      try {
        outcome = pending.result.get();
      } catch (const std::future_error&) {
      }
      // Taken out before the slot is overwritten, since pending refers to that slot.
      json::Value id = std::move(pending.id);
      pending_probes_[at] = std::move(pending_probes_.back());
      pending_probes_.pop_back();
      reply(id, outcome);
    }
  }

  // The pipeline for a config: validated, its engine made and its streams opened.
  Result<std::unique_ptr<VoicePipeline>> build(const voice_types::Config& config) {
    // The device lists answer first: their messages tell the user what to fix.
    auto streams = streams_();
    if (auto valid = validate_config(devices_, streams.ok() ? *streams : nullptr, config);
        !valid.ok())
      return valid.take_error();
    if (!streams) return streams.take_error();
    auto engine = create_engine(config.denoiser, models_);
    if (!engine.ok()) return engine.take_error();
    return build_pipeline({devices_, **streams, &waker_}, config, std::move(engine).value(),
                          models_);
  }

  // The new pipeline is built while an earlier one still exists and replaces it only on success. A
  // failed start thus leaves the earlier pipeline and config_ in place, and the next turn of run
  // restores the registration.
  Result<json::Value> start(const json::Value& request) {
    set_mmcss(registration_, false, current_streams());
    auto config = parse_config(request);
    if (!config.ok()) return config.take_error();
    auto pipeline = build(*config);
    if (!pipeline.ok()) return pipeline.take_error();
    pipeline_ = std::move(pipeline).value();
    config_ = std::move(config).value();
    send_state("active", config_, "");
    return outcome_value(config_, "started");
  }

  // Also answers when nothing is running. The cancelled configure is answered first, then the
  // state goes out, then the reply to the stop itself.
  void stop(const json::Value& id) {
    if (pending_monitor_) {
      // Cleared first, so that the parked id's reply is written.
      json::Value parked = std::move(pending_monitor_->id);
      pending_monitor_.reset();
      reply(parked, Error("Monitoring cancelled because Voice Studio stopped"));
    }
    pipeline_.reset();
    send_state("disabled", config_, "");
    reply(id, json::Value(json::Object{{"config", config_value(config_)}}));
  }

  void configure(const json::Value& id, const json::Value& request) {
    auto config = parse_config(request);
    if (!config.ok()) return reply(id, config.take_error());
    auto outcome = change(id, *config);
    if (!outcome.ok()) return reply(id, outcome.take_error());
    if (outcome->empty()) return;  // parked until the monitor opens
    // Written only after the change succeeded, so a refused configure leaves the previous config
    // to be reported.
    config_ = std::move(config).value();
    send_state(pipeline_ ? "active" : "disabled", config_, "");
    reply(id, outcome_value(config_, *outcome));
  }

  // The outcome of a configure, or empty when it waits for a monitor to open.
  Result<std::string> change(const json::Value& id, const voice_types::Config& config) {
    if (!pipeline_) return std::string("saved");
    // Refers into the current pipeline, so it must not be used after pipeline_ is replaced below.
    const voice_types::Config& running = pipeline_->config;
    // A rebuild takes in the whole config, monitor and denoiser included, so nothing further is
    // applied.
    if (config.input_device != running.input_device ||
        config.output_device != running.output_device) {
      set_mmcss(registration_, false, current_streams());
      auto pipeline = build(config);
      if (!pipeline.ok()) return pipeline.take_error();
      pipeline_ = std::move(pipeline).value();
      return std::string("rebuilt");
    }
    // Opens a device only when monitoring is newly on or moves to another device. Switching it off
    // falls through to the live path.
    if (config.monitor && !(running.monitor && running.monitor_device == config.monitor_device)) {
      if (auto channel = check_input_channel(*pipeline_, config); !channel)
        return channel.take_error();
      // The denoiser and live settings wait too; complete_monitor applies them once the device is
      // open.
      pending_monitor_.emplace(PendingMonitor{id, config, begin_monitor_open(*pipeline_, config)});
      return std::string();
    }
    if (config.denoiser != running.denoiser) {
      // Checked before the switch, so that a bad channel is refused while the old engine is still
      // in use.
      if (auto channel = check_input_channel(*pipeline_, config); !channel)
        return channel.take_error();
      if (auto switched = switch_engine(pipeline_->chain, config.denoiser); !switched)
        return switched.take_error();
    }
    if (auto applied = apply_live_params(*pipeline_, config); !applied) return applied.take_error();
    return std::string("live");
  }

  void collect_monitor() {
    if (!pending_monitor_) return;
    auto& future = pending_monitor_->result;
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    Result<OutputStream> opened = Error("Monitor initialization exited unexpectedly");
    try {
      opened = future.get();
    } catch (const std::future_error&) {
    }
    // Moved out and cleared before any reply, because reply drops answers to the id that is still
    // pending.
    PendingMonitor parked = std::move(*pending_monitor_);
    pending_monitor_.reset();
    auto outcome = complete_monitor(parked, std::move(opened));
    if (!outcome.ok()) return reply(parked.id, outcome.take_error());
    config_ = parked.config;
    send_state("active", config_, "");
    reply(parked.id, outcome_value(config_, "live"));
  }

  // The checks come before the changes, and the engine is switched before the monitor is
  // installed. If an early step fails, the newly opened stream is dropped and the installed
  // monitor stays as it was.
  Result<void> complete_monitor(const PendingMonitor& parked, Result<OutputStream> opened) {
    if (!opened.ok()) return opened.take_error();
    // Happens when tick dropped the pipeline on a fault during the open; stop discards the pending
    // open itself.
    if (!pipeline_) return Error("Voice Studio stopped while opening monitoring");
    if (auto channel = check_input_channel(*pipeline_, parked.config); !channel) return channel;
    if (auto healthy = check_output_watchdog(*opened, pipeline_->audio.streams.now()); !healthy)
      return healthy;
    if (parked.config.denoiser != pipeline_->config.denoiser)
      if (auto switched = switch_engine(pipeline_->chain, parked.config.denoiser); !switched)
        return switched;
    install_monitor(*pipeline_, std::move(opened).value());
    return apply_live_params(*pipeline_, parked.config);
  }

  // A fault ends the pipeline but keeps config_, and a later start builds a new one. A text from a
  // successful tick is passed on with the state still active.
  void tick() {
    auto outcome = process_tick(*pipeline_);
    if (!outcome.ok()) {
      send_state("fault", config_, outcome.error().text());
      pipeline_.reset();
      return;
    }
    if (*outcome) send_state("active", config_, **outcome);
  }

  void send_meters_when_due() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_meters_ < kMetersInterval) return;
    // Advances without a pipeline as well, so no backlog builds up while stopped.
    last_meters_ = now;
    if (!pipeline_) return;
    json::Object meters = send_meters(*pipeline_);
    meters.set("mmcss", registration_.registered);
    write_line(json::Value(std::move(meters)));
  }

  quenda::platform::AudioDevices& devices_;
  StreamsSource streams_;
  std::filesystem::path models_;
  Waker& waker_;
  // The last accepted config, sent with the state messages. Until one is accepted, a stop reports
  // the defaults.
  voice_types::Config config_ = voice_types::default_config();
  // Null while stopped or after a fault; a configure is then only saved.
  std::unique_ptr<VoicePipeline> pipeline_;
  std::vector<PendingProbe> pending_probes_;
  std::optional<PendingMonitor> pending_monitor_;
  AudioThreadRegistration registration_;
  std::chrono::steady_clock::time_point last_meters_;
};

}  // namespace

// Blocks until the request channel closes. Meant for one call per process, since a second would
// share the same channel.
void run_worker(quenda::platform::AudioDevices& devices, StreamsSource streams,
                const std::filesystem::path& models) {
  // Shared with the reader thread, which is not joined and may outlive this call.
  static RequestChannel channel;
  std::thread([] { read_requests(STDIN_FILENO, channel); }).detach();
  Worker(devices, std::move(streams), models, channel.waker()).run(channel);
}

}  // namespace voice
