/*
 * Simulates a web-view shell in memory: windows are records in a map, and events, links and posted
 * work are kept in lists for tests to read or run. Page calls, close requests and scheme requests
 * made by a test go to the handlers the program registered. One non-recursive mutex guards all
 * state, so handlers, observers and posted work are copied or moved out and called after it is
 * released; that lets them call back into the shell.
 */
#include "platform/fake/webview.hpp"

#include <future>
#include <utility>

namespace quenda::platform::fake {

void FakeWebViewShell::fail_creation_of(const std::string& label) {
  std::lock_guard lock(mutex_);
  failing_.insert(label);
}

void FakeWebViewShell::set_scale(double scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

void FakeWebViewShell::on_event(std::function<void(const SentEvent&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void FakeWebViewShell::deliver(Invocation call) {
  InvokeHandler handler;
  {
    std::lock_guard lock(mutex_);
    // The copy keeps this call on the handler it started with, even if another is set meanwhile.
    // Without a handler the call goes nowhere.
    handler = invoke_;
  }
  if (handler) handler(std::move(call));
}

void FakeWebViewShell::invoke(const std::string& label, const std::string& name,
                              const std::string& args_json, std::function<void(Reply)> on_reply) {
  Invocation call;
  call.label = label;
  call.name = name;
  call.args_json = args_json;
  // The responder turns its two values into a Reply for the test's callback, on whichever thread
  // answers.
  call.responder =
      std::make_shared<Responder>([on_reply = std::move(on_reply)](bool ok, std::string json) {
        on_reply(Reply{ok, std::move(json)});
      });
  deliver(std::move(call));
}

Reply FakeWebViewShell::invoke_and_wait(const std::string& label, const std::string& name,
                                        const std::string& args_json) {
  // The promise is shared because std::function needs a callable it can copy, and a promise can
  // only be moved.
  auto done = std::make_shared<std::promise<Reply>>();
  auto reply = done->get_future();
  invoke(label, name, args_json, [done](Reply given) { done->set_value(std::move(given)); });
  // Blocks without limit, so an invoke handler must be set first and the answer must not depend on
  // this thread going on to run posted work.
  return reply.get();
}

void FakeWebViewShell::invoke_raw(const std::string& label, const std::string& name,
                                  std::string body, std::map<std::string, std::string> headers,
                                  std::function<void(Reply)> on_reply) {
  Invocation call;
  call.label = label;
  call.name = name;
  // A raw call carries its body and headers in place of the JSON arguments that invoke fills in.
  call.raw_body = std::move(body);
  call.headers = std::move(headers);
  call.responder =
      std::make_shared<Responder>([on_reply = std::move(on_reply)](bool ok, std::string json) {
        on_reply(Reply{ok, std::move(json)});
      });
  deliver(std::move(call));
}

bool FakeWebViewShell::request_close(const std::string& label) {
  CloseHandler hook;
  {
    std::lock_guard lock(mutex_);
    hook = close_;
  }
  bool vetoed = hook && hook(label);
  // With no hook the close goes ahead. The result is dropped, so closing an unknown window does
  // nothing and still returns false.
  if (!vetoed) (void)hide(label);
  return vetoed;
}

std::optional<SchemeResponse> FakeWebViewShell::fetch(const std::string& scheme,
                                                      const SchemeRequest& request) {
  SchemeHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = schemes_.find(scheme);
    // No value means the scheme was never registered, as opposed to a response from its handler.
    if (it == schemes_.end()) return std::nullopt;
    handler = it->second;
  }
  return handler(request);
}

int FakeWebViewShell::run_posted() {
  int count = 0;
  // The queue is checked again after each piece of work, so work posted by work runs too: one job
  // that posts a second gives a count of 2. Work that keeps posting itself would never let this
  // return.
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return count;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++count;
  }
}

std::optional<FakeWindow> FakeWebViewShell::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeWebViewShell::creation_order() {
  std::lock_guard lock(mutex_);
  return order_;
}

std::vector<SentEvent> FakeWebViewShell::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> FakeWebViewShell::opened_links() {
  std::lock_guard lock(mutex_);
  return links_;
}

std::optional<int> FakeWebViewShell::exit_code() {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeWebViewShell::set_app_scheme(const std::string& scheme, SchemeHandler handler) {
  {
    std::lock_guard lock(mutex_);
    app_scheme_ = scheme;
  }
  // register_scheme takes the mutex itself, so the block above has to release it first.
  register_scheme(scheme, std::move(handler));
}

void FakeWebViewShell::register_scheme(const std::string& scheme, SchemeHandler handler) {
  std::lock_guard lock(mutex_);
  schemes_[scheme] = std::move(handler);
}

// A fake page plays whatever it is given.
void FakeWebViewShell::register_media_scheme(const std::string& scheme, SchemeHandler handler) {
  register_scheme(scheme, std::move(handler));
}

void FakeWebViewShell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(mutex_);
  invoke_ = std::move(handler);
}

void FakeWebViewShell::set_close_handler(CloseHandler handler) {
  std::lock_guard lock(mutex_);
  close_ = std::move(handler);
}

Result<void> FakeWebViewShell::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  // A label scripted to fail does so on every attempt, and this is checked before the duplicate
  // test.
  if (failing_.count(spec.label)) return Error("Window \"" + spec.label + "\" could not be built");
  if (windows_.count(spec.label)) return Error("A window \"" + spec.label + "\" already exists");
  FakeWindow window;
  window.spec = spec;
  window.visible = spec.visible;
  // The spec's size is multiplied by the scale and cut to whole numbers: 801 wide at a scale of
  // 1.5 gives 1201. Without a size the window stays 0 by 0. A scale set later does not resize
  // existing windows.
  if (spec.inner_size) {
    window.width = static_cast<int>(spec.inner_size->width * scale_);
    window.height = static_cast<int>(spec.inner_size->height * scale_);
  }
  windows_.emplace(spec.label, window);
  order_.push_back(spec.label);
  return {};
}

bool FakeWebViewShell::has_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.count(label) > 0;
}

// Finds the window and runs the edit while holding the mutex, so an edit must not call the shell's
// methods. It also runs before this returns, which is why callers may capture their arguments by
// reference.
Result<void> FakeWebViewShell::change(const std::string& label,
                                      const std::function<void(FakeWindow&)>& edit) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error("There is no window \"" + label + "\"");
  edit(it->second);
  return {};
}

Result<void> FakeWebViewShell::show(const std::string& label) {
  return change(label, [](FakeWindow& w) { w.visible = true; });
}

Result<void> FakeWebViewShell::reload(const std::string& label) {
  return change(label, [](FakeWindow& w) { ++w.reloads; });
}

// A hidden window gives up the focus, and show does not bring it back.
Result<void> FakeWebViewShell::hide(const std::string& label) {
  return change(label, [](FakeWindow& w) {
    w.visible = false;
    w.focused = false;
  });
}

// Takes the lock itself because it touches every window, not just one. The label is checked before
// any flag is cleared, so an unknown label leaves the focus where it was; otherwise exactly one
// window ends up focused.
Result<void> FakeWebViewShell::focus(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error("There is no window \"" + label + "\"");
  for (auto& [name, window] : windows_)
    window.focused = false;
  it->second.focused = true;
  return {};
}

Result<void> FakeWebViewShell::unminimize(const std::string& label) {
  return change(label, [](FakeWindow& w) { ++w.unminimized; });
}

bool FakeWebViewShell::is_visible(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

Result<void> FakeWebViewShell::move(const std::string& label, int x, int y) {
  return change(label, [x, y](FakeWindow& w) {
    w.x = x;
    w.y = y;
  });
}

// The numbers are stored as given, without the scaling that create_window applies.
Result<void> FakeWebViewShell::resize(const std::string& label, int width, int height) {
  return change(label, [width, height](FakeWindow& w) {
    w.width = width;
    w.height = height;
  });
}

// All windows share one scale, so the label is ignored, even when no such window exists.
double FakeWebViewShell::scale_factor(const std::string&) {
  std::lock_guard lock(mutex_);
  return scale_;
}

Result<void> FakeWebViewShell::set_click_through(const std::string& label) {
  return change(label, [](FakeWindow& w) { w.click_through = true; });
}

Result<void> FakeWebViewShell::keep_frame_only(const std::string& label, const FrameBand& band) {
  return change(label, [&band](FakeWindow& w) { w.frame_band = band; });
}

Result<void> FakeWebViewShell::apply_look(const std::string& label, const WindowLook& look) {
  return change(label, [&look](FakeWindow& w) { w.look = look; });
}

Result<void> FakeWebViewShell::exclude_from_capture(const std::string& label) {
  return change(label, [](FakeWindow& w) { w.excluded_from_capture = true; });
}

void FakeWebViewShell::send(SentEvent event) {
  std::function<void(const SentEvent&)> observer;
  {
    std::lock_guard lock(mutex_);
    // The event is stored before the observer hears of it, so an observer that calls events()
    // finds it there.
    events_.push_back(event);
    observer = observer_;
  }
  if (observer) observer(event);
}

void FakeWebViewShell::emit(const std::string& event, const std::string& payload_json) {
  send(SentEvent{"", event, payload_json});
}

// The label is not checked: an event for a window that does not exist is recorded as well.
void FakeWebViewShell::emit_to(const std::string& label, const std::string& event,
                               const std::string& payload_json) {
  send(SentEvent{label, event, payload_json});
}

void FakeWebViewShell::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  posted_.notify_all();
}

void FakeWebViewShell::open_external(const std::string& uri) {
  std::lock_guard lock(mutex_);
  links_.push_back(uri);
}

int FakeWebViewShell::run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      // An exit code set before run() is called also ends the wait, so no wake-up is missed.
      posted_.wait(lock, [this] { return !queue_.empty() || exit_code_.has_value(); });
      // The queue is emptied before the exit code counts: with two jobs waiting when exit(3) is
      // called, both run and then 3 is returned.
      if (queue_.empty()) return *exit_code_;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void FakeWebViewShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // A later exit replaces the code, and it is never cleared, so another run() would only work
    // off the queue and return.
    exit_code_ = code;
  }
  posted_.notify_all();
}

}  // namespace quenda::platform::fake
