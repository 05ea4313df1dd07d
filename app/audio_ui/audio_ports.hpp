#pragma once

// What the Audio page's commands need of Voice Studio and the mixer. The program lends the
// ones it has; a page without one refuses that one's commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/fifo_mutex.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"
#include "voice-types/config.hpp"

namespace quenda::app {

class StudioPort {
 public:
  virtual ~StudioPort() = default;

  // Held across a whole Voice Studio operation; granted in arrival order.
  virtual FifoMutex& operation_lock() = 0;
  // The worker's devices and the cable's endpoints; called with the operation lock held.
  virtual Result<json::Value> probe() = 0;
  // Starts or stops the worker; the state afterwards.
  virtual Result<json::Value> set_enabled(bool enabled) = 0;
  virtual Result<void> use_recording(const std::optional<std::string>& expected_mic_device) = 0;
  // Whether the worker runs, and whether it monitors.
  virtual bool running() = 0;
  virtual bool monitoring() = 0;
  // The running worker's reply to a request.
  virtual Result<json::Value> call(std::string_view op, json::Object params) = 0;
  // "app://voice-state" with the current state.
  virtual void announce_state() = 0;
};

class MixerPort {
 public:
  virtual ~MixerPort() = default;

  virtual json::Value state() = 0;
  virtual json::Value levels() = 0;
  virtual Result<void> set_windows_volume(std::int64_t volume, bool muted) = 0;
  // The sound server's Hi-Fi Cable, and the VB-CABLE Voice Studio plays into.
  virtual Result<void> install_cable() = 0;
  virtual Result<void> install_studio_cable() = 0;
};

struct AudioPorts {
  StudioPort* studio = nullptr;
  MixerPort* mixer = nullptr;
};

}  // namespace quenda::app
