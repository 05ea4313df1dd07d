#pragma once

// The audio endpoints as the worker reports and checks them.

#include "common/error.hpp"
#include "common/json/value.hpp"
#include "platform/audio_devices.hpp"
#include "voice-types/config.hpp"

namespace voice {

// {"inputs": [...], "outputs": [...]}, one DeviceInfo object per endpoint in the system's order.
quenda::Result<quenda::json::Value> probe_devices(quenda::platform::AudioDevices& devices);

// The first failed check of the config's devices, in the order the user should fix them.
quenda::Result<void> validate_config(quenda::platform::AudioDevices& devices,
                                     const voice_types::Config& config);

}  // namespace voice
