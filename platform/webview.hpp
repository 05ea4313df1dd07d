#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace quenda::platform {

struct LogicalSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// How a web-view window is built. Sizes are logical pixels; the shell scales them.
struct WindowSpec {
  std::string label;
  std::string url;  // relative to the app's asset scheme, e.g. "index.html#main"
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_size;
  bool visible = false;
  bool resizable = false;
  bool maximizable = false;
  bool always_on_top = false;
  bool in_taskbar = true;
  bool focus_when_shown = true;  // false: neither the window nor its web view takes focus
  bool can_be_activated = true;  // false: never becomes the active window
  bool centered = false;
  // Media may start with sound without a user gesture (the clip editor plays its audio itself).
  bool autoplay = false;
  // Mapped off the screen from its creation, so that its page is drawn before it is first shown
  // and stays drawn while hidden: showing it is a move (windows that must appear at once).
  bool paint_ahead = false;
  // Shared by every window of the app: frameless, transparent, dark, no shadow.
  bool decorated = false;
  bool transparent = true;
};

// The look the main and editor windows ask of the window system. No Linux window manager takes
// these; the shell records them so callers and tests can see what was asked.
struct WindowLook {
  bool dark_mode = true;
  bool border_color_none = true;
  bool round_corners = true;
  bool acrylic_backdrop = true;
  friend bool operator==(const WindowLook&, const WindowLook&) = default;
};

// One command call from a page: a name and a JSON argument object, or a raw byte body.
// The reply goes back to the calling page exactly once; a responder dropped without a reply
// answers with a failure, so no call is left waiting.
class Responder {
 public:
  // value_json and error_json are JSON texts (the error is a JSON string of the sentence).
  using Deliver = std::function<void(bool ok, std::string json)>;
  explicit Responder(Deliver deliver);
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void succeed(std::string value_json);
  void fail(std::string error_json);
  bool replied();

 private:
  void send(bool ok, std::string json);
  std::mutex mutex_;
  Deliver deliver_;
};

struct Invocation {
  std::string label;  // the calling window
  std::string name;
  std::string args_json = "{}";                // the argument object as JSON text
  std::optional<std::string> raw_body;         // set when the call carried bytes instead of JSON
  std::map<std::string, std::string> headers;  // headers of a raw call, lower-case names
  std::shared_ptr<Responder> responder;        // shared so tasks on other threads can keep it
};

struct SchemeRequest {
  std::string label;  // window whose page asked; empty when unknown
  std::string uri;
  std::string path;   // percent-decoded path of the URI, starting with "/"
  std::string query;  // raw query text after "?", without the "?"
  std::string method;
  std::map<std::string, std::string> headers;  // lower-case names
};

// A body is either held in memory or read from a file region while the page consumes it.
struct FileRegion {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<FileRegion> file;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;
using InvokeHandler = std::function<void(Invocation)>;
// Returns true to veto the close of the window with that label.
using CloseHandler = std::function<bool(const std::string& label)>;

// The page side of the link is ui/src/lib/transport.ts: JSON messages posted to the script-message
// handler "quenda" (invoke, listen, unlisten, window), replies and events delivered through
// window.__quendaReceive. A call that carries raw bytes is a POST of the bytes to
// quenda-ipc://localhost/<command> with its headers; its response is {"ok": bool, "value": ...}.
// Events reach a window only for the names its current page listens to.
//
// The desktop web-view shell: windows addressed by label, all showing pages of the app's own
// schemes, a main thread that runs the event loop and performs every window operation.
// A band around a rectangle of a window, in physical pixels relative to the window: `outside`
// pixels beyond the rectangle's edges and `inside` pixels within them.
struct FrameBand {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int outside = 0;
  int inside = 0;
  friend bool operator==(const FrameBand&, const FrameBand&) = default;
};

// Window operations may be called from any thread; they are forwarded to the main thread.
// A missing label makes an operation a no-op that reports an error.
class WebViewShell {
 public:
  virtual ~WebViewShell() = default;

  // Set-up, before the first window: the scheme that serves the app's pages, further schemes,
  // the handler of every command call, and the close hook.
  virtual void set_app_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  // A scheme whose files media elements play. Where the web engine's player cannot read the
  // app's schemes, pages find in window.__quendaMedia the address each such scheme's URLs are
  // also served at: {"<scheme>://localhost/": "<address>/"}.
  virtual void register_media_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  virtual void set_close_handler(CloseHandler handler) = 0;

  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(const std::string& label) = 0;
  // A window comes onto the screen once its page has drawn a frame since it was asked to show,
  // or after a bound when the page does not say; is_visible is true from the call on.
  virtual Result<void> show(const std::string& label) = 0;
  virtual Result<void> hide(const std::string& label) = 0;
  virtual Result<void> focus(const std::string& label) = 0;
  virtual Result<void> unminimize(const std::string& label) = 0;
  virtual bool is_visible(const std::string& label) = 0;
  // Loads the window's page again, as a fresh start of its view.
  virtual Result<void> reload(const std::string& label) = 0;
  // Physical pixels.
  virtual Result<void> move(const std::string& label, int x, int y) = 0;
  virtual Result<void> resize(const std::string& label, int width, int height) = 0;
  virtual double scale_factor(const std::string& label) = 0;
  // Lets mouse input pass through the window (an empty input shape).
  virtual Result<void> set_click_through(const std::string& label) = 0;
  // Where the screen cannot blend transparent windows, cuts the window down to a band around a
  // rectangle of it, so that it never hides what lies inside; elsewhere the whole window stays.
  virtual Result<void> keep_frame_only(const std::string& label, const FrameBand& band) = 0;
  // Recorded only: Linux window managers take no such requests.
  virtual Result<void> apply_look(const std::string& label, const WindowLook& look) = 0;
  virtual Result<void> exclude_from_capture(const std::string& label) = 0;

  // Sends an event (name and JSON payload text) to every window, or to the one labelled.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
  virtual void emit_to(const std::string& label, const std::string& event,
                       const std::string& payload_json) = 0;

  // Runs work on the main thread; safe from any thread, also before run().
  virtual void post(std::function<void()> work) = 0;
  // Opens an outside link in the system's browser.
  virtual void open_external(const std::string& uri) = 0;

  // Runs the event loop on the calling (main) thread until exit(); returns the exit code.
  virtual int run() = 0;
  virtual void exit(int code) = 0;
};

// The real shell of this process (GTK and WebKitGTK); fails without a display.
Result<std::unique_ptr<WebViewShell>> make_webview_shell();

}  // namespace quenda::platform
