#pragma once

#include <map>
#include <mutex>

#include "platform/environment.hpp"

namespace quenda::platform::fake {

// An environment the test writes: variables and folders are unset until given.
class FakeEnvironment final : public Environment {
 public:
  // A value that is not valid UTF-8 is kept, so that callers see it as unset as they would.
  void set_variable(std::string name, std::string value);
  void unset_variable(const std::string& name);
  void set_folder(KnownFolder which, std::filesystem::path path);
  void unset_folder(KnownFolder which);

  std::optional<std::string> variable(std::string_view name) const override;
  bool has_variable(std::string_view name) const override;
  std::optional<std::filesystem::path> folder(KnownFolder which) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> variables_;
  std::map<KnownFolder, std::filesystem::path> folders_;
};

}  // namespace quenda::platform::fake
