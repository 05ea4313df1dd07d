#include "engine/capture/game_capture_source.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/capture/window_grabber.hpp"
#include "engine/obs/profile.hpp"

namespace quenda::engine {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct GameCaptureType {
  const obs::Obs& obs;
  GameCaptureHost host;
};

// libobs hands a type's data to some callbacks only, not to "create"; there is one libobs in a
// process, so the registered type is kept here until libobs frees it.
GameCaptureType* registered = nullptr;

uint64_t monotonic_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
          .count());
}

class GameCapture {
 public:
  GameCapture(const GameCaptureType& type, obs::Settings* settings, obs::Source* source)
      : obs_(type.obs), host_(type.host), source_(source) {
    read_settings(settings);
    obs_.obs_source_set_async_unbuffered(source_, true);
    obs_.proc_handler_add(obs_.obs_source_get_proc_handler(source_),
                          "void get_hooked(out bool hooked, out string executable)",
                          &GameCapture::get_hooked, this);
    worker_ = std::thread([this] { run(); });
  }

  ~GameCapture() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  GameCapture(const GameCapture&) = delete;
  GameCapture& operator=(const GameCapture&) = delete;

  void update(obs::Settings* settings) {
    std::lock_guard lock(mutex_);
    read_settings(settings);
  }

 private:
  void read_settings(obs::Settings* settings) {
    // Only "any_fullscreen" follows the window in front; other modes name windows of Windows.
    any_fullscreen_ =
        obs::to_string(obs_.obs_data_get_string(settings, "capture_mode")) == "any_fullscreen";
    cursor_ = obs_.obs_data_get_bool(settings, "capture_cursor");
    period_ = hook_period(obs_.obs_data_get_int(settings, "hook_rate"));
  }

  static void get_hooked(void* self, obs::CallData* call) {
    auto& capture = *static_cast<GameCapture*>(self);
    std::lock_guard lock(capture.mutex_);
    uint8_t hooked = capture.hooked_exe_.empty() ? 0 : 1;
    capture.obs_.calldata_set_data(call, "hooked", &hooked, sizeof hooked);
    capture.obs_.calldata_set_data(call, "executable", capture.hooked_exe_.c_str(),
                                   capture.hooked_exe_.size() + 1);
  }

  void run() {
    auto frame_time = std::chrono::nanoseconds(1'000'000'000 / std::max<uint32_t>(host_.fps, 1));
    std::unique_ptr<WindowGrabber> grabber;
    SteadyClock::time_point next_look = SteadyClock::now();
    SteadyClock::time_point next_frame = next_look;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      auto now = SteadyClock::now();
      bool cursor = cursor_;
      bool any_fullscreen = any_fullscreen_;
      auto period = period_;
      lock.unlock();
      if (now >= next_look) {
        // An X server that could not be reached is asked again at the next look.
        if (!grabber) grabber = WindowGrabber::open();
        if (grabber) {
          look(*grabber, any_fullscreen);
        } else {
          log_once("Game capture is off: the X server cannot be reached or lacks XComposite");
        }
        next_look = now + period;
      }
      bool hooked = hooked_window_ != 0;
      if (hooked && now >= next_frame) {
        if (std::optional<WindowFrame> frame = grabber->grab(cursor)) output(*frame);
        next_frame = std::max(next_frame + frame_time, now);
      }
      lock.lock();
      wake_.wait_until(lock, hooked ? std::min(next_frame, next_look) : next_look,
                       [this] { return stopping_; });
    }
    lock.unlock();
    if (grabber && hooked_window_ != 0) grabber->detach();
  }

  // Hooks, keeps or drops the window in front.
  void look(WindowGrabber& grabber, bool any_fullscreen) {
    if (!grabber.ewmh_window_manager()) {
      log_once(
          "Game capture cannot follow the window in front: the X session has no EWMH "
          "window manager");
      unhook(grabber);
      return;
    }
    Foreground front = any_fullscreen && host_.foreground ? host_.foreground() : Foreground{};
    bool wanted =
        front.window != 0 && front.fullscreen && !front.exe.empty() && !never_captured(front.exe);
    if (hooked_window_ != 0 && (!wanted || front.window != hooked_window_ || !grabber.refresh())) {
      unhook(grabber);
    }
    if (!wanted || hooked_window_ != 0 || !grabber.attach(front.window)) return;
    hooked_window_ = front.window;
    std::lock_guard lock(mutex_);
    hooked_exe_ = front.exe;
  }

  void unhook(WindowGrabber& grabber) {
    if (hooked_window_ == 0) return;
    grabber.detach();
    hooked_window_ = 0;
    {
      std::lock_guard lock(mutex_);
      hooked_exe_.clear();
    }
    // No picture: libobs reports the size as 0 again.
    obs_.obs_source_output_video(source_, nullptr);
  }

  void output(const WindowFrame& picture) {
    obs::SourceFrame frame{};
    frame.data[0] = const_cast<uint8_t*>(picture.data);
    frame.linesize[0] = picture.stride;
    frame.width = picture.width;
    frame.height = picture.height;
    frame.timestamp = monotonic_ns();
    frame.format = picture.alpha ? obs::video_format_bgra : obs::video_format_bgrx;
    frame.full_range = true;
    obs_.obs_source_output_video(source_, &frame);
  }

  void log_once(std::string_view text) {
    if (logged_ || !host_.log) return;
    logged_ = true;
    host_.log(text);
  }

  const obs::Obs& obs_;
  const GameCaptureHost host_;
  obs::Source* source_;

  // The worker's own state.
  uint32_t hooked_window_ = 0;
  bool logged_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool any_fullscreen_ = true;
  bool cursor_ = true;
  std::chrono::milliseconds period_{1000};
  std::string hooked_exe_;  // empty while nothing is hooked

  std::thread worker_;
};

}  // namespace

std::chrono::milliseconds hook_period(int64_t hook_rate) {
  using std::chrono::milliseconds;
  switch (hook_rate) {
    case 0:
      return milliseconds(2000);
    case 2:
      return milliseconds(500);
    case 3:
      return milliseconds(100);
    default:
      return milliseconds(1000);
  }
}

void register_game_capture(const obs::Obs& obs, GameCaptureHost host) {
  obs::SourceInfo info{};
  info.id = obs::profile::game_capture.data();
  info.type = 0;
  info.output_flags = obs::source_video | obs::source_async | obs::source_do_not_duplicate;
  info.get_name = [](void*) { return "Game Capture"; };
  info.create = [](obs::Settings* settings, obs::Source* source) -> void* {
    return registered != nullptr ? new GameCapture(*registered, settings, source) : nullptr;
  };
  info.destroy = [](void* data) { delete static_cast<GameCapture*>(data); };
  info.update = [](void* data, obs::Settings* settings) {
    static_cast<GameCapture*>(data)->update(settings);
  };
  // Once per libobs: its shutdown frees the type again.
  if (registered != nullptr) return;
  registered = new GameCaptureType{obs, std::move(host)};
  info.type_data = registered;
  info.free_type_data = [](void* data) {
    if (data == registered) registered = nullptr;
    delete static_cast<GameCaptureType*>(data);
  };
  obs.obs_register_source_s(&info, sizeof info);
}

}  // namespace quenda::engine
