// The libobs backend of the message loop: "probe" and "start" make an `Engine`, which is the
// session the loop drives.
#include <optional>

#include "engine/capture/background_queries.hpp"
#include "engine/capture/engine.hpp"
#include "engine/channel.hpp"
#include "engine/obs_log.hpp"
#include "engine/system.hpp"

namespace quenda::engine {
namespace {

using namespace std::chrono_literals;

// As often as the main loop refreshes the following.
constexpr auto kQueryPeriod = 480ms;

// libobs's threads only post; the main loop does the work.
void on_saved(void*, obs::CallData*) {
  send({Msg::Kind::Saved, {}});
}
void on_stopped(void*, obs::CallData*) {
  send({Msg::Kind::Stopped, {}});
}
void on_rec_stopped(void*, obs::CallData*) {
  send({Msg::Kind::RecStopped, {}});
}
void on_rec_released(void*, obs::CallData*) {
  send({Msg::Kind::RecReleased, {}});
}

// Holds the loaded library between two steps: load fills obs_ and init takes it out, so each
// successful load serves one init at most.
class LibobsBackend final : public Backend {
 public:
  Result<void> load(const obs::Paths& paths) override {
    Result<obs::Obs> loaded = obs::load_obs(paths, obs_log_handler);
    // Returns before obs_ is touched, so a library from an earlier load stays in place.
    if (!loaded) return loaded.take_error();
    obs_.emplace(std::move(loaded).value());
    return {};
  }

  Result<std::unique_ptr<Session>> init(Config config, const obs::Paths& paths) override {
    if (!obs_) return Error("libobs is not loaded");
    obs::Obs obs = std::move(*obs_);
    // An optional still counts as full after its value is moved out. Without the reset, a second
    // init would pass the check above with a moved-from library.
    obs_.reset();
    SystemQueries& queries = SystemQueries::real();
    // Only the foreground and app-audio questions go to the query thread. The monitors and the
    // adapter are still asked on the calling thread, which waits for them.
    System system = asked_in_background(
        {.monitors =
             [&queries] {
               std::vector<platform::ScreenRect> rects;
               for (const Monitor& monitor : queries.monitors()) {
                 rects.push_back({monitor.x, monitor.y, monitor.width, monitor.height});
               }
               return rects;
             },
         .high_performance_adapter = [&queries] { return queries.high_performance_adapter(); },
         .foreground = [&queries] { return queries.foreground(); },
         .app_audio = app_audio_queries(queries)},
        kQueryPeriod);
    // The callbacks are matched by position and share one signature, so swapping two would still
    // compile but post the wrong message.
    auto engine = Engine::init(std::move(obs), std::move(config), paths, std::move(system),
                               {on_saved, on_stopped, on_rec_stopped, on_rec_released});
    if (!engine) return engine.take_error();
    return std::unique_ptr<Session>(std::move(*engine));
  }

 private:
  std::optional<obs::Obs> obs_;
};

}  // namespace

Backend& libobs_backend() {
  static LibobsBackend backend;
  return backend;
}

}  // namespace quenda::engine
