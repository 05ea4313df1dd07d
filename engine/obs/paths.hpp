#pragma once

#include <filesystem>

#include "common/error.hpp"
#include "platform/environment.hpp"

namespace quenda::obs {

// The folders of the OBS runtime, fixed at start-up. R is the runtime folder.
struct Paths {
  std::filesystem::path bin;      // R/bin/64bit: libobs and the engine itself
  std::filesystem::path plugins;  // R/obs-plugins/64bit: the plug-in modules
  std::filesystem::path data;     // R/data: libobs's and the plug-ins' data
  std::filesystem::path config;   // <Quenda data folder>/obs: the module configuration folder

  // Finds the runtime: $QUENDA_OBS_ROOT when it names an absolute folder holding the marker
  // library, else the folder two levels above `exe_dir` (empty when unknown).
  static Result<Paths> find(const std::filesystem::path& exe_dir,
                            const platform::Environment& environment);

  std::filesystem::path library() const;
};

}  // namespace quenda::obs
