#pragma once

// The one-shot checks of the processing chain, run from a console without audio streams.

#include <filesystem>

#include "common/error.hpp"
#include "common/json/value.hpp"
#include "platform/audio_devices.hpp"
#include "platform/audio_streams.hpp"

namespace voice {

// Three seconds of a two-tone signal through the chain with each engine, then the device lists.
quenda::Result<quenda::json::Value> self_test(const std::filesystem::path& models,
                                              quenda::platform::AudioDevices& devices,
                                              quenda::platform::AudioStreams* streams);

// A 48 kHz mono 16-bit speech recording through the chain with each engine, with its levels.
quenda::Result<quenda::json::Value> speech_test(const std::filesystem::path& models,
                                                const std::filesystem::path& wav);

}  // namespace voice
