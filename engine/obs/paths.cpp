/*
 * Locates the OBS runtime by trying candidate root folders in order and taking the first that has
 * the libobs library in bin/64bit. The bin, plugins and data folders derive from that one root,
 * while the configuration folder comes from the platform's data folder.
 */
#include "engine/obs/paths.hpp"

#include <optional>
#include <system_error>
#include <vector>

#include "engine/obs/profile.hpp"

namespace quenda::obs {
namespace fs = std::filesystem;

namespace {

fs::path library_in(const fs::path& root) {
  return root / "bin" / "64bit" / profile::library_name;
}

bool holds_library(const fs::path& root) {
  std::error_code error;
  return fs::exists(fs::status(library_in(root), error));
}

std::vector<fs::path> candidates(const fs::path& exe_dir,
                                 const platform::Environment& environment) {
  std::vector<fs::path> found;
  // Only an absolute folder is taken from the environment: a relative or empty value would make
  // the engine load a library from whatever its working folder happens to be.
  if (auto root = environment.variable("QUENDA_OBS_ROOT")) {
    fs::path from_env(*root);
    if (from_env.is_absolute()) found.push_back(from_env);
  }
  // Two levels up from /opt/obs/bin/64bit is /opt/obs. A folder directly below the filesystem
  // root, such as /64bit, has no second level and adds no candidate.
  if (exe_dir.is_absolute() && exe_dir.parent_path().has_relative_path()) {
    found.push_back(exe_dir.parent_path().parent_path());
  }
  return found;
}

}  // namespace

Result<Paths> Paths::find(const fs::path& exe_dir, const platform::Environment& environment) {
  for (const auto& root : candidates(exe_dir, environment)) {
    if (!holds_library(root)) continue;
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(root, error);
    // If links cannot be resolved, the path is only tidied as text, so a usable root is still
    // accepted.
    if (error) resolved = root.lexically_normal();
    return Paths{.bin = resolved / "bin" / "64bit",
                 .plugins = resolved / "obs-plugins" / "64bit",
                 .data = resolved / "data",
                 .config = platform::data_folder(environment) / "obs"};
  }
  return Error("OBS runtime not found: quenda-engine.exe must run from <obs>/bin/64bit");
}

fs::path Paths::library() const {
  return bin / profile::library_name;
}

}  // namespace quenda::obs
