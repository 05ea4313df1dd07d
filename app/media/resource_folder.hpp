#pragma once

#include <filesystem>

#include "platform/files.hpp"

namespace quenda::media {

// The program's runtime folder (the capture engine's libobs files under "obs", FFmpeg under
// "ffmpeg"): "runtime" in the program's folder or in the nearest folder above it whose
// "runtime/obs/bin/64bit" holds libobs; else "runtime" beside the program. Never fails.
std::filesystem::path resource_dir(platform::Files& files, const std::filesystem::path& program);

}  // namespace quenda::media
