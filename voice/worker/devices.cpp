/*
 * Turns the system's audio endpoints into JSON entries and checks that a config's devices suit
 * their roles: a microphone that is no virtual bridge, an output that is a virtual cable, and a
 * monitor that is neither a bridge nor the output itself. No state is kept, so each call lists the
 * endpoints afresh and its answer holds only for that moment. find_device resolves an id to an
 * endpoint, and the role checks then judge the endpoint by its name.
 */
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

using quenda::platform::AudioStreams;

json::Value device_entry(const AudioEndpoint& endpoint, const std::string& default_id,
                         AudioDirection direction, AudioStreams* streams) {
  // The placeholder is for display only: the bridge and cable tests below read the endpoint's own
  // name, empty or not.
  const std::string name = endpoint.name.empty() ? "Audio device" : endpoint.name;
  // An id that could not be read would equal a missing default.
  const bool is_default = !endpoint.id.empty() && endpoint.id == default_id;
  // Stays at zero channels and rate when the format cannot be read, so one such endpoint does not
  // fail the whole list.
  quenda::platform::AudioFormat format{quenda::platform::SampleFormat::Unknown, 0, 0};
  if (streams != nullptr && !endpoint.id.empty())
    if (auto read = streams->endpoint_format(direction, endpoint.id)) format = *read;
  return json::Object{{"channels", format.channels},
                      {"id", endpoint.id},
                      {"isBridge", voice_types::is_virtual_bridge(endpoint.name)},
                      {"isCable", voice_types::is_virtual_cable(endpoint.name)},
                      {"isDefault", is_default},
                      {"name", name},
                      {"sampleRate", format.rate}};
}

quenda::Result<json::Value> device_entries(quenda::platform::AudioDevices& devices,
                                           AudioDirection direction, AudioStreams* streams) {
  const AudioEndpointList list = devices.endpoints(direction);
  // A failed listing is an error, while a working system without endpoints gives an empty array.
  if (!list.failure.empty()) return Error(list.failure);
  json::Array entries;
  for (const auto& endpoint : list.endpoints)
    entries.push_back(device_entry(endpoint, list.default_id, direction, streams));
  return json::Value(std::move(entries));
}

quenda::Result<AudioEndpoint> find_device(quenda::platform::AudioDevices& devices,
                                          const std::string& id, bool is_input) {
  // Refused before the search, because an empty id would match an endpoint whose own id is empty.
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

quenda::Result<json::Value> probe_devices(quenda::platform::AudioDevices& devices,
                                          AudioStreams* streams) {
  auto inputs = device_entries(devices, AudioDirection::Input, streams);
  if (!inputs) return inputs.take_error();
  auto outputs = device_entries(devices, AudioDirection::Output, streams);
  if (!outputs) return outputs.take_error();
  return json::Value(
      json::Object{{"inputs", std::move(inputs).value()}, {"outputs", std::move(outputs).value()}});
}

quenda::Result<AudioEndpoint> find_monitor_device(quenda::platform::AudioDevices& devices,
                                                  const voice_types::Config& config) {
  auto monitor = find_device(devices, config.monitor_device, false);
  if (!monitor.ok()) return monitor.take_error();
  // The first test compares ids, so a monitor equal to the output is refused whatever its name.
  if (config.monitor_device == config.output_device ||
      voice_types::is_virtual_bridge(monitor->name))
    return Error("Choose headphones for monitoring, not a virtual bridge");
  return monitor;
}

quenda::Result<void> validate_config(quenda::platform::AudioDevices& devices, AudioStreams* streams,
                                     const voice_types::Config& config) {
  auto microphone = find_device(devices, config.input_device, true);
  if (!microphone.ok()) return microphone.take_error();
  if (voice_types::is_virtual_bridge(microphone->name))
    return Error("Choose a physical microphone, not a virtual bridge recording endpoint");
  auto output = find_device(devices, config.output_device, false);
  if (!output.ok()) return output.take_error();
  if (!voice_types::is_virtual_cable(output->name))
    return Error("Voice output must be a virtual cable; speakers are only for monitoring");
  if (streams != nullptr) {
    auto format = streams->endpoint_format(AudioDirection::Input, config.input_device);
    if (!format.ok()) return format.take_error();
    // Channels count from zero: a two-channel microphone accepts 0 and 1 and refuses 2.
    if (config.input_channel >= static_cast<int32_t>(format->channels))
      return Error("The microphone does not have the selected channel");
  }
  // With monitoring off the monitor's id is not looked up, so a device that has gone does not
  // block the config.
  if (!config.monitor) return {};
  auto monitor = find_monitor_device(devices, config);
  if (!monitor.ok()) return monitor.take_error();
  return {};
}

}  // namespace voice
