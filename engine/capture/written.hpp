#pragma once

// libobs signals "saved" and "stop" even after its muxer failed (on a full disk, for one): what
// an output wrote is looked at before the file is announced.

#include <cstdint>
#include <string>

#include "common/error.hpp"
#include "platform/volume_space.hpp"

namespace quenda::engine {

// Fails with the reason when an output left no file at `path`, an empty one or one under half
// the `sent` bytes it gave its muxer: a full disk is named as such, else the output's
// `last_error`, else what the file lacks.
Result<void> check_written(const std::string& path, uint64_t sent, const std::string& last_error,
                           platform::Volumes& volumes);

}  // namespace quenda::engine
