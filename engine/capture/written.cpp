#include "engine/capture/written.hpp"

#include <filesystem>

namespace quenda::engine {

namespace fs = std::filesystem;

Result<void> check_written(const obs::Obs& obs, obs::Output* output, const std::string& path,
                           platform::Volumes& volumes) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(path, error);
  uint64_t sent = output != nullptr ? obs.obs_output_get_total_bytes(output) : 0;
  if (!error && size > 0 && size >= sent / 2) return {};
  if (platform::volume_full(volumes, path)) return Error("The disk is full");
  std::string last = output != nullptr ? obs::to_string(obs.obs_output_get_last_error(output)) : "";
  if (!last.empty()) return Error(last);
  if (error) return Error("The file was not written");
  return Error(size == 0 ? "The file is empty" : "The file holds less than was recorded");
}

}  // namespace quenda::engine
