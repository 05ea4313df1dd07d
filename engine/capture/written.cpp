/*
 * Accepts an output's file by its size alone, and looks for a reason only once that fails.
 */
#include "engine/capture/written.hpp"

#include <filesystem>

namespace quenda::engine {

namespace fs = std::filesystem;

Result<void> check_written(const std::string& path, uint64_t sent, const std::string& last_error,
                           platform::Volumes& volumes) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(path, error);
  // Halving rounds down: for 1 byte sent the half is 0, so only size > 0 rejects an empty file.
  if (!error && size > 0 && size >= sent / 2) return {};
  if (platform::volume_full(volumes, path)) return Error("The disk is full");
  if (!last_error.empty()) return Error(last_error);
  // On error size holds the maximum value, so this comes before size is read.
  if (error) return Error("The file was not written");
  return Error(size == 0 ? "The file is empty" : "The file holds less than was recorded");
}

}  // namespace quenda::engine
