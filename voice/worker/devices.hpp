#pragma once

// The audio endpoints as the worker reports and checks them.

#include "common/error.hpp"
#include "common/json/value.hpp"
#include "platform/audio_devices.hpp"
#include "platform/audio_streams.hpp"
#include "voice-types/config.hpp"

namespace voice {

// {"inputs": [...], "outputs": [...]}, one DeviceInfo object per endpoint in the system's order.
// Channels and rate come from `streams` (0 without it or when unreadable).
quenda::Result<quenda::json::Value> probe_devices(quenda::platform::AudioDevices& devices,
                                                  quenda::platform::AudioStreams* streams);

// The first failed check of the config's devices, in the order the user should fix them. The
// microphone's channels are checked only with `streams`.
quenda::Result<void> validate_config(quenda::platform::AudioDevices& devices,
                                     quenda::platform::AudioStreams* streams,
                                     const voice_types::Config& config);

// The monitoring output the config names, or why it cannot be one.
quenda::Result<quenda::platform::AudioEndpoint> find_monitor_device(
    quenda::platform::AudioDevices& devices, const voice_types::Config& config);

}  // namespace voice
