#include "voice/worker/worker.hpp"

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "voice/dsp/engine.hpp"
#include "voice/worker/devices.hpp"
#include "voice/worker/protocol.hpp"
#include "voice/worker/requests.hpp"

namespace voice {
namespace {

namespace json = quenda::json;
using quenda::Error;
using quenda::Result;

constexpr std::size_t kMaxPendingProbes = 4;
constexpr auto kLongestPark = std::chrono::milliseconds(20);

struct PendingProbe {
  json::Value id;
  std::future<Result<json::Value>> result;
};

class Worker {
 public:
  Worker(quenda::platform::AudioDevices& devices, std::filesystem::path models)
      : devices_(devices), models_(std::move(models)) {}

  void run(RequestChannel& channel) {
    for (;;) {
      if (!handle_requests(channel)) return;
      collect_probes();
      channel.park(kLongestPark);
    }
  }

 private:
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
    if (op == "probe") return probe(id);
    if (op == "start") return send_response(id, start(request));
    if (op == "stop") return stop(id);
    if (op == "configure") return send_response(id, configure(request));
    send_response(id, Error("Unknown voice worker operation"));
  }

  void probe(const json::Value& id) {
    if (pending_probes_.size() >= kMaxPendingProbes)
      return send_response(id, Error("Device refresh is already in progress"));
    std::promise<Result<json::Value>> promise;
    pending_probes_.push_back({id, promise.get_future()});
    // The thread is not joined: it posts its result, or breaks the promise if it dies.
    std::thread([&devices = devices_, promise = std::move(promise)]() mutable {
      promise.set_value(probe_devices(devices));
    }).detach();
  }

  void collect_probes() {
    for (std::size_t at = pending_probes_.size(); at-- > 0;) {
      auto& pending = pending_probes_[at];
      if (pending.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
      Result<json::Value> outcome = Error("Audio device enumeration exited unexpectedly");
      try {
        outcome = pending.result.get();
      } catch (const std::future_error&) {
      }
      send_response(pending.id, outcome);
      pending_probes_[at] = std::move(pending_probes_.back());
      pending_probes_.pop_back();
    }
  }

  Result<json::Value> start(const json::Value& request) {
    auto config = parse_config(request);
    if (!config.ok()) return config.take_error();
    if (auto valid = validate_config(devices_, *config); !valid.ok()) return valid.take_error();
    auto engine = create_engine(config->denoiser, models_);
    if (!engine.ok()) return engine.take_error();
    return Error("Voice processing streams are not available on this system yet");
  }

  void stop(const json::Value& id) {
    send_state("disabled", config_, "");
    send_response(id, json::Value(json::Object{{"config", config_value(config_)}}));
  }

  Result<json::Value> configure(const json::Value& request) {
    auto config = parse_config(request);
    if (!config.ok()) return config.take_error();
    config_ = std::move(config).value();
    send_state("disabled", config_, "");
    return json::Value(json::Object{{"config", config_value(config_)}, {"outcome", "saved"}});
  }

  quenda::platform::AudioDevices& devices_;
  std::filesystem::path models_;
  voice_types::Config config_ = voice_types::default_config();
  std::vector<PendingProbe> pending_probes_;
};

}  // namespace

void run_worker(quenda::platform::AudioDevices& devices, const std::filesystem::path& models) {
  // Shared with the reader thread, which is not joined and may outlive this call.
  static RequestChannel channel;
  std::thread([] { read_requests(STDIN_FILENO, channel); }).detach();
  Worker(devices, models).run(channel);
}

}  // namespace voice
