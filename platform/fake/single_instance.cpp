/*
 * Plays the claim to be the only running instance, with state in memory under one mutex. A test
 * sets the outcome before the program claims; a claim that wins stores its callback, which
 * start_again then calls as a later start would.
 */
#include "platform/fake/single_instance.hpp"

namespace quenda::platform::fake {

void FakeSingleInstance::set_other_instance_running(bool running) {
  std::lock_guard lock(mutex_);
  other_running_ = running;
}

void FakeSingleInstance::fail_with(Error error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::optional<std::vector<std::string>> FakeSingleInstance::handed_over_args() {
  std::lock_guard lock(mutex_);
  return handed_over_;
}

bool FakeSingleInstance::start_again(std::vector<std::string> args, std::string working_folder) {
  OnStart on_start;
  {
    std::lock_guard lock(mutex_);
    on_start = on_start_;
  }
  // The callback is a copy called without the lock, so it may use this object again.
  if (!on_start) return false;
  on_start(std::move(args), std::move(working_folder));
  return true;
}

Result<SingleInstance::Claim> FakeSingleInstance::claim(const std::vector<std::string>& args,
                                                        const std::string&, OnStart on_start) {
  std::lock_guard lock(mutex_);
  // A scripted error comes before the other checks and stays set for later claims.
  if (failure_) return *failure_;
  if (other_running_) {
    handed_over_ = args;
    return Claim::handed_over;
  }
  on_start_ = std::move(on_start);
  return Claim::running;
}

}  // namespace quenda::platform::fake
