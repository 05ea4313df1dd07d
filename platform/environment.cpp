/*
 * Joins a known folder and the program's name without touching the disk.
 */
#include "platform/environment.hpp"

namespace quenda::platform {

std::filesystem::path program_folder(const Environment& environment, KnownFolder base) {
  return environment.folder(base).value_or(".") / "Quenda";
}

}  // namespace quenda::platform
