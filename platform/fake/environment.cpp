/*
 * Serves variables and folders from two maps behind one mutex, so a test may change them while
 * other threads read.
 */
#include "platform/fake/environment.hpp"

#include <glib.h>

namespace quenda::platform::fake {

void FakeEnvironment::set_variable(std::string name, std::string value) {
  std::lock_guard lock(mutex_);
  variables_[std::move(name)] = std::move(value);
}

void FakeEnvironment::unset_variable(const std::string& name) {
  std::lock_guard lock(mutex_);
  variables_.erase(name);
}

void FakeEnvironment::set_folder(KnownFolder which, std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  folders_[which] = std::move(path);
}

void FakeEnvironment::unset_folder(KnownFolder which) {
  std::lock_guard lock(mutex_);
  folders_.erase(which);
}

std::optional<std::string> FakeEnvironment::variable(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto found = variables_.find(name);
  if (found == variables_.end()) return std::nullopt;
  const std::string& value = found->second;
  // Validity is judged on reading, not on storing: a value holding a lone 0xFF byte gives nothing
  // here, while has_variable still answers true. Because the length is passed, a NUL inside the
  // value counts as invalid as well; an empty value is valid and comes back as an empty string.
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
    return std::nullopt;
  }
  return value;
}

bool FakeEnvironment::has_variable(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return variables_.contains(name);
}

std::optional<std::filesystem::path> FakeEnvironment::folder(KnownFolder which) const {
  std::lock_guard lock(mutex_);
  auto found = folders_.find(which);
  if (found == folders_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quenda::platform::fake
