#pragma once

// libobs signals "saved" and "stop" even after its muxer failed (on a full disk, for one): what
// an output wrote is looked at before the file is announced.

#include <string>

#include "common/error.hpp"
#include "engine/obs/obs.hpp"
#include "platform/volume_space.hpp"

namespace quenda::engine {

// Fails with the reason when `output` left no file at `path`, an empty one or one under half
// the bytes it sent its muxer: a full disk is named as such, else libobs's last error of the
// output, else what the file lacks.
Result<void> check_written(const obs::Obs& obs, obs::Output* output, const std::string& path,
                           platform::Volumes& volumes);

}  // namespace quenda::engine
