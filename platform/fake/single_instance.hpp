#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/single_instance.hpp"

namespace quenda::platform::fake {

// Single instance without sockets: a test says whether another instance runs, sees what was
// handed to it, and starts the program again by calling start_again.
class FakeSingleInstance final : public SingleInstance {
 public:
  void set_other_instance_running(bool running);
  void fail_with(Error error);
  // The command line handed to the other instance, when there was one.
  std::optional<std::vector<std::string>> handed_over_args();
  // A later start with this command line; false when no running instance listens.
  bool start_again(std::vector<std::string> args, std::string working_folder = "/");

  Result<Claim> claim(const std::vector<std::string>& args, const std::string& working_folder,
                      OnStart on_start) override;

 private:
  std::mutex mutex_;
  bool other_running_ = false;
  std::optional<Error> failure_;
  std::optional<std::vector<std::string>> handed_over_;
  OnStart on_start_;
};

}  // namespace quenda::platform::fake
