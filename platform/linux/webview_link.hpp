#pragma once
// Private to the GTK web-view shell: what its scheme server and its page-message bridge need of
// the window shell, and the main-thread posting they share.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview.hpp"

namespace quenda::platform::linux_impl {

// The page side of the transport: calls come through this script-message handler, replies and
// events go back through this global function of the page.
inline constexpr char kMessageHandler[] = "quenda";
inline constexpr char kReceiveHook[] = "window.__quendaReceive";
inline constexpr char kIpcScheme[] = "quenda-ipc";
// The page's function that reports its next drawn frame with a "painted" message.
inline constexpr char kReportFrameHook[] = "window.__quendaReportFrame";
// The page's function told that its window was hidden: a window drawn ahead stays mapped off the
// screen, where its page's animations would go on drawing every frame.
inline constexpr char kHiddenHook[] = "window.__quendaHidden";

// What the frameless page asks of its own window, with the arguments the operation takes.
struct WindowRequest {
  std::string op;
  // "startDrag": the press's position on the screen and its button.
  int x = 0;
  int y = 0;
  int button = 1;
  // "pickFolder": the chooser's title and the folder it opens in; "pickFiles": the title.
  std::string title;
  std::string start;
  // "pickFiles": the named filters, each a list of file extensions.
  struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<FileFilter> filters;
  // "setFullscreen": whether the window covers its monitor.
  bool fullscreen = false;
  // "shape": the rounded rectangle the page draws on, in the window's logical pixels ("x", "y"
  // above, "width", "height" and the corners' "radius").
  int width = 0;
  int height = 0;
  int radius = 0;
};

// A rounded rectangle as rows of rectangles, for a window shape: each corner's rows are inset by
// where its quarter circle crosses the middle of the row.
std::vector<cairo_rectangle_int_t> rounded_rows(int x, int y, int width, int height, int radius);

// The window shell as its parts see it. Every call but post happens on the main thread.
class ShellLink {
 public:
  virtual ~ShellLink() = default;
  // The label of the window showing the view; empty when none does.
  virtual std::string label_of(WebKitWebView* view) = 0;
  // The window exists and shows a page of the app's own scheme.
  virtual bool shows_app_page(const std::string& label) = 0;
  virtual const std::string& app_scheme() = 0;
  // The handler of every command call; empty before one is set.
  virtual const InvokeHandler& invoke_handler() = 0;
  virtual void run_script(const std::string& label, const std::string& script) = 0;
  // An operation the frameless page asks of its own window; reply gets its JSON result, at once
  // or (the folder chooser) later. False when the window or the operation is unknown.
  virtual bool window_operation(const std::string& label, const WindowRequest& request,
                                std::function<void(std::string json)> reply) = 0;
  virtual void open_external(const std::string& uri) = 0;
  // The page has drawn a frame since it loaded or since it was last asked to report one.
  virtual void page_painted(const std::string& label) = 0;
};

// Points at the shell while it lives; the shell clears it on destruction, on the main thread.
using ShellGuard = std::shared_ptr<ShellLink*>;

// Runs work on the main thread if the shell still lives then; safe from any thread. Work that
// never runs is destroyed, so what it holds is released.
void post_while_alive(const ShellGuard& guard, std::function<void()> work);

// Event names, labels and sentences placed into a script as JavaScript string literals.
std::string quote_for_script(std::string_view text);
std::string scheme_of(std::string_view uri);
// A file-chooser glob for names ending in "." and the extension in any letter case: "mp3" gives
// "*.[mM][pP]3".
std::string any_case_glob(std::string_view extension);

}  // namespace quenda::platform::linux_impl
