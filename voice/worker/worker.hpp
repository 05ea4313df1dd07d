#pragma once

#include <filesystem>

#include "platform/audio_devices.hpp"

namespace voice {

// The Voice Studio worker: serves the requests on standard input until it ends.
void run_worker(quenda::platform::AudioDevices& devices, const std::filesystem::path& models);

}  // namespace voice
