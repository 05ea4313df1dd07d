#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/webview.hpp"

namespace quenda::platform::fake {

struct FakeWindow {
  WindowSpec spec;
  bool visible = false;
  bool focused = false;
  int unminimized = 0;
  int reloads = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool click_through = false;
  std::optional<FrameBand> frame_band;
  std::optional<WindowLook> look;
  bool excluded_from_capture = false;
};

struct SentEvent {
  std::string target;  // empty: every window
  std::string event;
  std::string payload_json;
};

struct Reply {
  bool ok = false;
  std::string json;
};

// A web-view shell without windows: it keeps what was asked of each window, the events sent and
// the replies given; tests drive page calls, close requests and scheme requests through it.
// Work posted to the main thread runs in run() or run_posted(), on the caller's thread.
class FakeWebViewShell final : public WebViewShell {
 public:
  // Scripting.
  void fail_creation_of(const std::string& label);
  void set_scale(double scale);
  // Called with each event as it is sent (from the emitting thread).
  void on_event(std::function<void(const SentEvent&)> observer);

  // Driving. The reply callback runs on the thread that replies.
  void invoke(const std::string& label, const std::string& name, const std::string& args_json,
              std::function<void(Reply)> on_reply);
  void invoke_raw(const std::string& label, const std::string& name, std::string body,
                  std::map<std::string, std::string> headers, std::function<void(Reply)> on_reply);
  // Invokes and waits for the reply, given on any thread but not through work posted here.
  Reply invoke_and_wait(const std::string& label, const std::string& name,
                        const std::string& args_json);
  // True when the close hook vetoed the close; a close that goes ahead hides the window.
  bool request_close(const std::string& label);
  std::optional<SchemeResponse> fetch(const std::string& scheme, const SchemeRequest& request);
  // Runs the work posted so far; returns how many were run.
  int run_posted();

  // Inspection.
  std::optional<FakeWindow> window(const std::string& label);
  std::vector<std::string> creation_order();
  std::vector<SentEvent> events();
  std::vector<std::string> opened_links();
  std::optional<int> exit_code();

  // WebViewShell.
  void set_app_scheme(const std::string& scheme, SchemeHandler handler) override;
  void register_scheme(const std::string& scheme, SchemeHandler handler) override;
  void register_media_scheme(const std::string& scheme, SchemeHandler handler) override;
  void set_invoke_handler(InvokeHandler handler) override;
  void set_close_handler(CloseHandler handler) override;
  Result<void> create_window(const WindowSpec& spec) override;
  bool has_window(const std::string& label) override;
  Result<void> show(const std::string& label) override;
  Result<void> hide(const std::string& label) override;
  Result<void> focus(const std::string& label) override;
  Result<void> unminimize(const std::string& label) override;
  bool is_visible(const std::string& label) override;
  Result<void> reload(const std::string& label) override;
  Result<void> move(const std::string& label, int x, int y) override;
  Result<void> resize(const std::string& label, int width, int height) override;
  double scale_factor(const std::string& label) override;
  Result<void> set_click_through(const std::string& label) override;
  Result<void> keep_frame_only(const std::string& label, const FrameBand& band) override;
  Result<void> apply_look(const std::string& label, const WindowLook& look) override;
  Result<void> exclude_from_capture(const std::string& label) override;
  void emit(const std::string& event, const std::string& payload_json) override;
  void emit_to(const std::string& label, const std::string& event,
               const std::string& payload_json) override;
  void post(std::function<void()> work) override;
  void open_external(const std::string& uri) override;
  int run() override;
  void exit(int code) override;

 private:
  Result<void> change(const std::string& label, const std::function<void(FakeWindow&)>& edit);
  void send(SentEvent event);
  void deliver(Invocation call);

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, FakeWindow> windows_;
  std::vector<std::string> order_;
  std::set<std::string> failing_;
  std::vector<SentEvent> events_;
  std::vector<std::string> links_;
  std::map<std::string, SchemeHandler> schemes_;
  std::string app_scheme_;
  InvokeHandler invoke_;
  CloseHandler close_;
  std::function<void(const SentEvent&)> observer_;
  double scale_ = 1.0;
  std::optional<int> exit_code_;
};

}  // namespace quenda::platform::fake
