#include "voice/worker/devices.hpp"

#include <optional>

#include "voice-types/cable.hpp"

namespace voice {
namespace {

namespace json = quenda::json;
using quenda::Error;
using quenda::platform::AudioDirection;
using quenda::platform::AudioEndpoint;
using quenda::platform::AudioEndpointList;

// The sound system's lists do not carry the mix format, so channels and rate read as unknown.
json::Value device_entry(const AudioEndpoint& endpoint, const std::string& default_id) {
  const std::string name = endpoint.name.empty() ? "Audio device" : endpoint.name;
  // An id that could not be read would equal a missing default.
  const bool is_default = !endpoint.id.empty() && endpoint.id == default_id;
  return json::Object{{"channels", 0},
                      {"id", endpoint.id},
                      {"isBridge", voice_types::is_virtual_bridge(endpoint.name)},
                      {"isCable", voice_types::is_virtual_cable(endpoint.name)},
                      {"isDefault", is_default},
                      {"name", name},
                      {"sampleRate", 0}};
}

json::Value device_entries(const AudioEndpointList& list) {
  json::Array entries;
  for (const auto& endpoint : list.endpoints)
    entries.push_back(device_entry(endpoint, list.default_id));
  return entries;
}

quenda::Result<AudioEndpoint> find_device(quenda::platform::AudioDevices& devices,
                                          const std::string& id, bool is_input) {
  if (id.empty())
    return Error(std::string("Choose ") + (is_input ? "a microphone" : "an output") +
                 " device first");
  const auto list = devices.endpoints(is_input ? AudioDirection::Input : AudioDirection::Output);
  for (const auto& endpoint : list.endpoints)
    if (endpoint.id == id) return endpoint;
  return Error(std::string("The selected ") + (is_input ? "microphone" : "output device") +
               " is disconnected or unavailable");
}

}  // namespace

quenda::Result<json::Value> probe_devices(quenda::platform::AudioDevices& devices) {
  return json::Value(
      json::Object{{"inputs", device_entries(devices.endpoints(AudioDirection::Input))},
                   {"outputs", device_entries(devices.endpoints(AudioDirection::Output))}});
}

quenda::Result<void> validate_config(quenda::platform::AudioDevices& devices,
                                     const voice_types::Config& config) {
  auto microphone = find_device(devices, config.input_device, true);
  if (!microphone.ok()) return microphone.take_error();
  if (voice_types::is_virtual_bridge(microphone->name))
    return Error("Choose a physical microphone, not a virtual bridge recording endpoint");
  auto output = find_device(devices, config.output_device, false);
  if (!output.ok()) return output.take_error();
  if (!voice_types::is_virtual_cable(output->name))
    return Error("Voice output must be a virtual cable; speakers are only for monitoring");
  if (!config.monitor) return {};
  auto monitor = find_device(devices, config.monitor_device, false);
  if (!monitor.ok()) return monitor.take_error();
  if (config.monitor_device == config.output_device ||
      voice_types::is_virtual_bridge(monitor->name))
    return Error("Choose headphones for monitoring, not a virtual bridge");
  return {};
}

}  // namespace voice
