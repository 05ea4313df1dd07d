#include "engine/obs/obs.hpp"
#include "engine/obs_log.hpp"
#include "engine/session.hpp"

// Stands in for the libobs start-up and capture pipeline until they are built: the library is
// found and loaded for real, and starting it fails.
namespace quenda::engine {
namespace {

class PendingBackend final : public Backend {
 public:
  Result<void> load(const obs::Paths& paths) override {
    Result<obs::Obs> loaded = obs::load_obs(paths, obs_log_handler);
    if (!loaded) return loaded.take_error();
    obs_.emplace(std::move(loaded).value());
    return {};
  }

  Result<std::unique_ptr<Session>> init(Config, const obs::Paths&) override {
    obs_.reset();
    return Error("libobs start-up is not available in this build");
  }

 private:
  std::optional<obs::Obs> obs_;
};

}  // namespace

Backend& libobs_backend() {
  static PendingBackend backend;
  return backend;
}

}  // namespace quenda::engine
