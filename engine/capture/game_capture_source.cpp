#include "engine/capture/game_capture_source.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/linux/window_grabber.hpp"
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

class GameCapture {
 public:
  GameCapture(const GameCaptureType& type, obs::Settings* settings, obs::Source* source)
      : obs_(type.obs), host_(type.host), source_(source) {
    read_settings(settings);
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
    if (texture_ != nullptr) {
      obs_.obs_enter_graphics();
      obs_.gs_texture_destroy(texture_);
      obs_.obs_leave_graphics();
    }
  }

  GameCapture(const GameCapture&) = delete;
  GameCapture& operator=(const GameCapture&) = delete;

  void update(obs::Settings* settings) {
    std::lock_guard lock(mutex_);
    read_settings(settings);
  }

  // libobs's video thread, once a frame: the hooked window's picture into the texture, as the
  // display capture does with the screen.
  void tick() {
    // Held until the picture is in the texture: a detach frees the memory it lies in.
    std::lock_guard lock(grabber_mutex_);
    std::optional<WindowFrame> frame;
    if (grabber_ && hooked_window_ != 0) frame = grabber_->grab(cursor_wanted_);
    if (!frame && texture_ == nullptr) return;
    obs_.obs_enter_graphics();
    if (!frame) {
      if (texture_ != nullptr) obs_.gs_texture_destroy(texture_);
      texture_ = nullptr;
      width_ = height_ = 0;
    } else {
      if (texture_ == nullptr || frame->width != width_ || frame->height != height_ ||
          frame->alpha != alpha_) {
        if (texture_ != nullptr) obs_.gs_texture_destroy(texture_);
        texture_ = obs_.gs_texture_create(frame->width, frame->height,
                                          frame->alpha ? obs::gs_bgra : obs::gs_bgrx, 1, nullptr,
                                          obs::gs_dynamic);
      }
      if (texture_ != nullptr)
        obs_.gs_texture_set_image(texture_, frame->data, frame->stride, false);
      width_ = texture_ != nullptr ? frame->width : 0;
      height_ = texture_ != nullptr ? frame->height : 0;
      alpha_ = frame->alpha;
    }
    obs_.obs_leave_graphics();
  }

  void render() {
    if (texture_ != nullptr) obs_.obs_source_draw(texture_, 0, 0, 0, 0, false);
  }

  // 0 until the first frame of a hooked window.
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  void read_settings(obs::Settings* settings) {
    // Only "any_fullscreen" follows the window in front; other modes name windows of Windows.
    any_fullscreen_ =
        obs::to_string(obs_.obs_data_get_string(settings, "capture_mode")) == "any_fullscreen";
    cursor_wanted_ = obs_.obs_data_get_bool(settings, "capture_cursor");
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

  // The source's own thread: looks for the window in front every period.
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      bool any_fullscreen = any_fullscreen_;
      auto next_look = SteadyClock::now() + period_;
      lock.unlock();
      look(any_fullscreen);
      lock.lock();
      wake_.wait_until(lock, next_look, [this] { return stopping_; });
    }
    lock.unlock();
    std::lock_guard grabbing(grabber_mutex_);
    grabber_.reset();
    hooked_window_ = 0;
  }

  // Hooks, keeps or drops the window in front.
  void look(bool any_fullscreen) {
    std::lock_guard grabbing(grabber_mutex_);
    // An X server that could not be reached is asked again at the next look.
    if (!grabber_) grabber_ = WindowGrabber::open();
    if (!grabber_) {
      log_once("Game capture is off: the X server cannot be reached or lacks XComposite");
      return;
    }
    if (!grabber_->ewmh_window_manager()) {
      log_once(
          "Game capture cannot follow the window in front: the X session has no EWMH "
          "window manager");
      unhook();
      return;
    }
    Foreground front = any_fullscreen && host_.foreground ? host_.foreground() : Foreground{};
    bool wanted =
        front.window != 0 && front.fullscreen && !front.exe.empty() && !never_captured(front.exe);
    if (hooked_window_ != 0 &&
        (!wanted || front.window != hooked_window_ || !grabber_->refresh())) {
      unhook();
    }
    if (!wanted || hooked_window_ != 0 || !grabber_->attach(front.window)) return;
    hooked_window_ = front.window;
    std::lock_guard lock(mutex_);
    hooked_exe_ = front.exe;
  }

  void unhook() {
    if (hooked_window_ == 0) return;
    grabber_->detach();
    hooked_window_ = 0;
    std::lock_guard lock(mutex_);
    hooked_exe_.clear();
  }

  void log_once(std::string_view text) {
    if (logged_ || !host_.log) return;
    logged_ = true;
    host_.log(text);
  }

  const obs::Obs& obs_;
  const GameCaptureHost host_;
  obs::Source* source_;

  // The window reader, shared by the looking thread and libobs's video thread.
  std::mutex grabber_mutex_;
  std::unique_ptr<WindowGrabber> grabber_;
  uint32_t hooked_window_ = 0;
  std::atomic<bool> cursor_wanted_ = true;

  // libobs's video thread only.
  obs::Texture* texture_ = nullptr;
  std::atomic<uint32_t> width_ = 0;
  std::atomic<uint32_t> height_ = 0;
  bool alpha_ = false;

  // The looking thread only.
  bool logged_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool any_fullscreen_ = true;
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
  info.output_flags = obs::source_video | obs::source_do_not_duplicate;
  info.get_name = [](void*) { return "Game Capture"; };
  info.create = [](obs::Settings* settings, obs::Source* source) -> void* {
    return registered != nullptr ? new GameCapture(*registered, settings, source) : nullptr;
  };
  info.destroy = [](void* data) { delete static_cast<GameCapture*>(data); };
  info.update = [](void* data, obs::Settings* settings) {
    static_cast<GameCapture*>(data)->update(settings);
  };
  info.get_width = [](void* data) { return static_cast<GameCapture*>(data)->width(); };
  info.get_height = [](void* data) { return static_cast<GameCapture*>(data)->height(); };
  info.video_tick = [](void* data, float) { static_cast<GameCapture*>(data)->tick(); };
  info.video_render = [](void* data, void*) { static_cast<GameCapture*>(data)->render(); };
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
