/*
 * Reads the free and total bytes of the volume holding a path from statvfs, or returns the
 * system's reason for failing.
 */
#include "platform/volume_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/linux/system_error.hpp"
#include "platform/paths.hpp"

namespace quenda::platform {
namespace {

class StatvfsVolumes final : public Volumes {
 public:
  Result<VolumeSpace> space(const std::filesystem::path& path) override {
    struct statvfs volume;
    if (::statvfs(path.c_str(), &volume) != 0) {
      return linux_impl::system_error("Could not tell the size of the volume of " + quoted(path),
                                      errno);
    }
    // Both counts are in units of f_frsize. They are widened before multiplying; 1000 blocks of
    // 4096 give 4096000 bytes.
    return VolumeSpace{static_cast<std::uint64_t>(volume.f_bfree) * volume.f_frsize,
                       static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize};
  }
};

}  // namespace

Volumes& real_volumes() {
  static StatvfsVolumes volumes;
  return volumes;
}

}  // namespace quenda::platform
