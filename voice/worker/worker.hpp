#pragma once

#include <filesystem>
#include <functional>

#include "common/error.hpp"
#include "platform/audio_devices.hpp"
#include "platform/audio_streams.hpp"

namespace voice {

// The connection to the sound system's streams, made when first needed and kept; any thread.
using StreamsSource = std::function<quenda::Result<quenda::platform::AudioStreams*>()>;

// The Voice Studio worker: serves the requests on standard input until it ends. `devices` and
// `streams` must outlive the process's threads (probe threads are not joined).
void run_worker(quenda::platform::AudioDevices& devices, StreamsSource streams,
                const std::filesystem::path& models);

}  // namespace voice
