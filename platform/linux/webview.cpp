// The web-view shell on GTK 3 and WebKitGTK 4.1: the windows. Every GTK call happens on the main
// thread (the thread that made the shell); calls from other threads are posted to it. Pages are
// served by the scheme server and talk to the program through each window's page bridge.
#include "platform/webview.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/log.hpp"

#include "platform/linux/webview_link.hpp"
#include "platform/linux/webview_media_server.hpp"
#include "platform/linux/webview_page_bridge.hpp"
#include "platform/linux/webview_scheme_server.hpp"

namespace quenda::platform {
namespace linux_impl {

void post_while_alive(const ShellGuard& guard, std::function<void()> work) {
  struct Job {
    ShellGuard guard;
    std::function<void()> work;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& job = *static_cast<Job*>(data);
        if (*job.guard) job.work();
        return G_SOURCE_REMOVE;
      },
      new Job{guard, std::move(work)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

std::string quote_for_script(std::string_view text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      quoted += "\\u00";
      quoted += kHex[c >> 4];
      quoted += kHex[c & 15];
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

std::string any_case_glob(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    // A letter in either case; the glob's own characters stand for themselves inside brackets.
    const bool bracketed = lower != upper || c == '*' || c == '?' || c == '[' || c == ']';
    if (bracketed) pattern.push_back('[');
    pattern.push_back(lower);
    if (lower != upper) pattern.push_back(upper);
    if (bracketed) pattern.push_back(']');
  }
  return pattern;
}

std::vector<cairo_rectangle_int_t> rounded_rows(int x, int y, int width, int height, int radius) {
  std::vector<cairo_rectangle_int_t> rows;
  if (width <= 0 || height <= 0) return rows;
  radius = std::clamp(radius, 0, std::min(width, height) / 2);
  for (int row = 0; row < radius; ++row) {
    const double from_centre = radius - row - 0.5;
    const int inset = static_cast<int>(
        std::lround(radius - std::sqrt(radius * radius - from_centre * from_centre)));
    rows.push_back({x + inset, y + row, width - 2 * inset, 1});
    rows.push_back({x + inset, y + height - 1 - row, width - 2 * inset, 1});
  }
  if (height > 2 * radius) rows.push_back({x, y + radius, width, height - 2 * radius});
  return rows;
}

std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(uri.substr(0, colon));
}

}  // namespace linux_impl

namespace {

using linux_impl::PageBridge;
using linux_impl::SchemeServer;
using linux_impl::ShellGuard;

// Pages load nothing from outside the app's own schemes, but for the media address.
std::string local_only_rules(const linux_impl::MediaServer* media) {
  std::string rules = R"([{"trigger":{"url-filter":"^https?:"},"action":{"type":"block"}},)"
                      R"({"trigger":{"url-filter":"^wss?:"},"action":{"type":"block"}},)"
                      R"({"trigger":{"url-filter":"^ftp:"},"action":{"type":"block"}},)"
                      R"({"trigger":{"url-filter":"^file:"},"action":{"type":"block"}})";
  if (media) rules += "," + media->filter_exception();
  return rules + "]";
}

// Writes _NET_WM_STATE before the window is first mapped, as a client may; GTK only writes it
// at map time, and hidden overlays must already say what they are.
void set_initial_wm_state(GtkWidget* window, bool above, bool skip_taskbar) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
  std::vector<Atom> atoms;
  if (above) atoms.push_back(XInternAtom(display, "_NET_WM_STATE_ABOVE", False));
  if (skip_taskbar) {
    atoms.push_back(XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False));
    atoms.push_back(XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False));
  }
  if (atoms.empty()) return;
  XChangeProperty(display, GDK_WINDOW_XID(gdk_window), XInternAtom(display, "_NET_WM_STATE", False),
                  XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));
}

// Whether the machine has a GPU that WebKit could composite on: a DRM render node.
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    found = found || g_str_has_prefix(name, "renderD");
  g_dir_close(dir);
  return found;
}

// Without a GPU WebKit composites its layers on the CPU (Mesa's llvmpipe), which costs the web
// process hundreds of megabytes and each frame much of a core. Where no compositing manager
// blends windows either, the pages are painted directly instead.
bool paints_directly(GdkScreen* screen) {
  return !gdk_screen_is_composited(screen) && !has_render_node();
}

// One context for all windows, tuned for an application's few local pages rather than a
// browser's many sites: a moderate cache, and memory given back early under pressure. The web
// process is never killed for its size, since every window lives in it.
WebKitWebContext* make_context() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 512);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.4);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.7);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
  // The network process takes its settings once, before it starts.
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

// The exit code of a start that failed, as the program's own start failures use.
constexpr int kStartFailed = 101;

// Callers on other threads waiting for work on the main thread, and whether its loop runs.
struct MainWaits {
  std::mutex mutex;
  std::condition_variable changed;
  bool loop_running = false;
};

// One such wait; guarded by the mutex of MainWaits.
template <class R>
struct MainCall {
  bool started = false;
  bool abandoned = false;
  bool ended = false;  // the posted work ran or was dropped
  std::optional<R> result;
};

class GtkWebViewShell;

struct LinuxWindow {
  GtkWebViewShell* shell;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<PageBridge> bridge;
  std::optional<WindowLook> look;
  bool excluded_from_capture = false;
  bool shown = false;                        // asked to show and not hidden since
  bool painted = false;                      // the page drew a frame since it was last asked to
  bool on_screen = false;                    // mapped where it belongs, not parked off the screen
  std::optional<std::pair<int, int>> place;  // logical position last asked for
  guint show_bound = 0;                      // puts the window on the screen if no frame comes
  // Its shape while on the screen, in logical pixels: all of the window when unset.
  std::optional<std::vector<cairo_rectangle_int_t>> kept;
  bool kept_for_gtk = false;  // GTK has yet to be given the kept shape
  bool click_through = false;
  // A window manager moves a window some time after it was asked: until it arrived where it was
  // moved, the window keeps no shape, as while parked.
  std::pair<int, int> destination{0, 0};
  bool arrived = false;
  guint arrival_bound = 0;  // shows the window where it is if it never arrives
};

// Where windows wait while their page draws: far from every monitor, mapped so WebKit paints.
constexpr int kParkedX = -16000;
constexpr int kParkedY = -16000;
// A page that never reports a frame still has its window shown after this long.
constexpr guint kPaintBoundMs = 3000;
// A window the window manager did not move where it was asked is shown where it is after this.
constexpr guint kArrivalBoundMs = 1000;

class GtkWebViewShell final : public WebViewShell, public linux_impl::ShellLink {
 public:
  GtkWebViewShell()
      : main_thread_(std::this_thread::get_id()),
        context_(make_context()),
        schemes_(context_, alive_) {
    if (auto media = linux_impl::MediaServer::start(); media.ok()) {
      media_ = std::move(media).value();
    } else {
      log::error(media.error().text());
    }
    compile_content_filter();
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  void set_app_scheme(const std::string& scheme, SchemeHandler handler) override {
    app_scheme_ = scheme;
    register_scheme(scheme, std::move(handler));
  }

  void register_scheme(const std::string& scheme, SchemeHandler handler) override {
    schemes_.add(scheme, std::move(handler));
  }

  void register_media_scheme(const std::string& scheme, SchemeHandler handler) override {
    if (media_) media_->serve(scheme, handler);
    register_scheme(scheme, std::move(handler));
  }

  void set_invoke_handler(InvokeHandler handler) override { invoke_ = std::move(handler); }
  void set_close_handler(CloseHandler handler) override { close_ = std::move(handler); }

  Result<void> create_window(const WindowSpec& spec) override {
    return on_main([&]() -> Result<void> { return build_window(spec); }, loop_not_running());
  }

  bool has_window(const std::string& label) override {
    return on_main([&] { return windows_.count(label) > 0; }, false);
  }

  Result<void> show(const std::string& label) override {
    return with_window(label, [](LinuxWindow& w) { show_when_painted(w); });
  }

  Result<void> hide(const std::string& label) override {
    return with_window(label, [](LinuxWindow& w) { hide_window(w); });
  }

  Result<void> focus(const std::string& label) override {
    return with_window(label, [](LinuxWindow& w) {
      gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME);
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
  }

  Result<void> unminimize(const std::string& label) override {
    return with_window(label, [](LinuxWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }

  Result<void> reload(const std::string& label) override {
    return with_window(label, [](LinuxWindow& w) { webkit_web_view_reload(w.view); });
  }

  bool is_visible(const std::string& label) override {
    return on_main(
        [&] {
          auto it = windows_.find(label);
          return it != windows_.end() && it->second->shown;
        },
        false);
  }

  Result<void> move(const std::string& label, int x, int y) override {
    return with_window(label, [x, y](LinuxWindow& w) {
      int scale = gtk_widget_get_scale_factor(w.window);
      w.place = std::pair{x / scale, y / scale};
      if (w.on_screen) {
        w.destination = *w.place;
        gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
      }
    });
  }

  Result<void> resize(const std::string& label, int width, int height) override {
    return with_window(label, [width, height](LinuxWindow& w) {
      int scale = gtk_widget_get_scale_factor(w.window);
      int logical_width = std::max(1, width / scale);
      int logical_height = std::max(1, height / scale);
      // A window that is not resizable keeps its size through its size request.
      if (!w.spec.resizable) gtk_widget_set_size_request(w.window, logical_width, logical_height);
      gtk_window_resize(GTK_WINDOW(w.window), logical_width, logical_height);
    });
  }

  double scale_factor(const std::string& label) override {
    return on_main(
        [&] {
          auto it = windows_.find(label);
          return it == windows_.end() ? 1.0 : gtk_widget_get_scale_factor(it->second->window) * 1.0;
        },
        1.0);
  }

  Result<void> set_click_through(const std::string& label) override {
    return with_window(label, [](LinuxWindow& w) {
      w.click_through = true;
      apply_shape(w);
    });
  }

  Result<void> keep_frame_only(const std::string& label, const FrameBand& band) override {
    return with_window(label, [band](LinuxWindow& w) {
      if (gdk_screen_is_composited(gtk_widget_get_screen(w.window))) {
        keep_only(w, std::nullopt);
        return;
      }
      // The region is in the window's logical pixels; round the band outwards.
      int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      auto down = [scale](int v) { return v >= 0 ? v / scale : -((-v + scale - 1) / scale); };
      auto up = [scale](int v) { return v >= 0 ? (v + scale - 1) / scale : -(-v / scale); };
      int left = down(band.x - band.outside);
      int top = down(band.y - band.outside);
      int right = up(band.x + band.width + band.outside);
      int bottom = up(band.y + band.height + band.outside);
      cairo_rectangle_int_t outer{left, top, right - left, bottom - top};
      cairo_region_t* kept = cairo_region_create_rectangle(&outer);
      int inner_left = up(band.x + band.inside);
      int inner_top = up(band.y + band.inside);
      int inner_right = down(band.x + band.width - band.inside);
      int inner_bottom = down(band.y + band.height - band.inside);
      if (inner_right > inner_left && inner_bottom > inner_top) {
        cairo_rectangle_int_t inner{inner_left, inner_top, inner_right - inner_left,
                                    inner_bottom - inner_top};
        cairo_region_subtract_rectangle(kept, &inner);
      }
      std::vector<cairo_rectangle_int_t> rectangles(cairo_region_num_rectangles(kept));
      for (int i = 0; i < static_cast<int>(rectangles.size()); ++i)
        cairo_region_get_rectangle(kept, i, &rectangles[i]);
      cairo_region_destroy(kept);
      keep_only(w, std::move(rectangles));
    });
  }

  Result<void> apply_look(const std::string& label, const WindowLook& look) override {
    return with_window(label, [look](LinuxWindow& w) { w.look = look; });
  }

  Result<void> exclude_from_capture(const std::string& label) override {
    return with_window(label, [](LinuxWindow& w) { w.excluded_from_capture = true; });
  }

  void emit(const std::string& event, const std::string& payload_json) override {
    std::string script = PageBridge::event_script(event, payload_json);
    post([this, script = std::move(script)] {
      for (auto& [label, window] : windows_)
        evaluate(*window, script);
    });
  }

  void emit_to(const std::string& label, const std::string& event,
               const std::string& payload_json) override {
    std::string script = PageBridge::event_script(event, payload_json);
    post([this, label, event, script = std::move(script)] {
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      if (it->second->bridge->listens_to(event)) {
        evaluate(*it->second, script);
      } else {
        it->second->bridge->hold(event, script);
      }
    });
  }

  void post(std::function<void()> work) override {
    linux_impl::post_while_alive(alive_, std::move(work));
  }

  void open_external(const std::string& uri) override {
    post([uri] {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        g_warning("could not open %s: %s", uri.c_str(), error->message);
        g_error_free(error);
      }
    });
  }

  int run() override {
    set_loop_running(true);
    gtk_main();
    set_loop_running(false);
    return exit_code_;
  }

  void exit(int code) override {
    post([this, code] {
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  ~GtkWebViewShell() override {
    *alive_ = nullptr;  // posted work, replies and the filter's compilation find no shell
    for (auto& [label, window] : windows_) {
      if (window->show_bound) g_source_remove(window->show_bound);
      if (window->arrival_bound) g_source_remove(window->arrival_bound);
      g_signal_handlers_disconnect_by_data(window->view, window.get());
      g_signal_handlers_disconnect_by_data(window->window, window.get());
      gtk_widget_destroy(window->window);
    }
    windows_.clear();
    if (filter_) webkit_user_content_filter_unref(filter_);
    g_object_unref(filter_store_);
    g_object_unref(context_);
  }

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // The filter is compiled once, asynchronously; windows load their first page once it is
  // ready, so no page ever runs without it. A filter that cannot be compiled fails the start.
  void compile_content_filter() {
    // Read here, not through GLib, which keeps the first value it saw for the whole process.
    const char* cache = g_getenv("XDG_CACHE_HOME");
    std::string folder =
        std::string(cache && *cache ? cache : g_get_user_cache_dir()) + "/quenda/content-filters";
    filter_store_ = webkit_user_content_filter_store_new(folder.c_str());
    const std::string text = local_only_rules(media_.get());
    GBytes* rules = g_bytes_new(text.data(), text.size());
    webkit_user_content_filter_store_save(
        filter_store_, "local-only", rules, nullptr,
        [](GObject* store, GAsyncResult* result, gpointer data) {
          std::unique_ptr<ShellGuard> alive(static_cast<ShellGuard*>(data));
          GError* error = nullptr;
          WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
              WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
          auto* shell = static_cast<GtkWebViewShell*>(**alive);
          if (!shell) {
            if (filter) webkit_user_content_filter_unref(filter);
            if (error) g_error_free(error);
            return;
          }
          if (filter) {
            shell->filter_ready(filter);
          } else {
            shell->filter_failed(error ? error->message : "no reason given");
            if (error) g_error_free(error);
          }
        },
        new ShellGuard(alive_));
    g_bytes_unref(rules);
  }

  void filter_ready(WebKitUserContentFilter* filter) {
    filter_ = filter;
    for (auto& [label, window] : windows_)
      load_first_page(*window);
  }

  void filter_failed(const std::string& reason) {
    filter_failure_ = Error("Quenda could not start")
                          .because("its pages' content filter could not be compiled: " + reason);
    log::error(filter_failure_->text());
    exit(kStartFailed);
  }

  void load_first_page(LinuxWindow& w) {
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(w.view),
                                           filter_);
    std::string uri = app_scheme_ + "://localhost/" + w.spec.url;
    webkit_web_view_load_uri(w.view, uri.c_str());
  }

  static Error loop_not_running() {
    return Error("Quenda's windows do not answer").because("their main loop is not running");
  }

  void set_loop_running(bool running) {
    {
      std::lock_guard lock(waits_->mutex);
      waits_->loop_running = running;
    }
    waits_->changed.notify_all();
  }

  // Runs work on the main thread and waits for it. When the loop is not running, stops before
  // the work began, or the work is dropped unrun, the caller gets the fallback instead.
  template <class F, class R = std::invoke_result_t<F&>>
  R on_main(F&& work, std::type_identity_t<R> fallback) {
    if (on_main_thread()) return work();
    auto call = std::make_shared<MainCall<R>>();
    auto ended = std::shared_ptr<void>(nullptr, [waits = waits_, call](void*) {
      {
        std::lock_guard lock(waits->mutex);
        call->ended = true;
      }
      waits->changed.notify_all();
    });
    std::unique_lock lock(waits_->mutex);
    if (!waits_->loop_running) return fallback;
    post([waits = waits_, call, ended, &work] {
      {
        std::lock_guard held(waits->mutex);
        if (call->abandoned) return;
        call->started = true;
      }
      R value = work();
      std::lock_guard held(waits->mutex);
      call->result = std::move(value);
    });
    lock.unlock();
    ended.reset();  // only the posted work holds it now
    lock.lock();
    waits_->changed.wait(lock,
                         [&] { return call->ended || (!call->started && !waits_->loop_running); });
    if (!call->result) {
      call->abandoned = true;
      return fallback;
    }
    return std::move(*call->result);
  }

  template <class F>
  Result<void> with_window(const std::string& label, F&& change) {
    return on_main(
        [&]() -> Result<void> {
          auto it = windows_.find(label);
          if (it == windows_.end()) return Error("There is no window \"" + label + "\"");
          change(*it->second);
          return {};
        },
        loop_not_running());
  }

  Result<void> build_window(const WindowSpec& spec) {
    if (windows_.count(spec.label)) return Error("A window \"" + spec.label + "\" already exists");
    if (app_scheme_.empty()) return Error("The app's page scheme is not set");
    if (filter_failure_) return *filter_failure_;
    auto owned = std::make_unique<LinuxWindow>();
    LinuxWindow& w = *owned;
    w.shell = this;
    w.spec = spec;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w.window);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_decorated(window, spec.decorated);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, !spec.in_taskbar);
    gtk_window_set_skip_pager_hint(window, !spec.in_taskbar);
    gtk_window_set_focus_on_map(window, spec.focus_when_shown);
    gtk_window_set_accept_focus(window, spec.can_be_activated);
    if (spec.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (spec.transparent) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window))) {
        gtk_widget_set_visual(w.window, visual);
      }
      gtk_widget_set_app_paintable(w.window, TRUE);
    }
    if (spec.inner_size) {
      if (spec.resizable) {
        gtk_window_set_default_size(window, spec.inner_size->width, spec.inner_size->height);
      } else {
        gtk_widget_set_size_request(w.window, spec.inner_size->width, spec.inner_size->height);
      }
    }
    if (spec.min_size) {
      GdkGeometry geometry{};
      geometry.min_width = spec.min_size->width;
      geometry.min_height = spec.min_size->height;
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    w.bridge = std::make_unique<PageBridge>(spec.label, content, alive_);
    if (std::string media = media_ ? media_->page_script() : ""; !media.empty()) {
      WebKitUserScript* script =
          webkit_user_script_new(media.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    // Without this a page's audio context stays suspended after resume() until a user gesture.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
        "autoplay", spec.autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
        nullptr);
    // Given to the view as it is made: a policy changed on a view already made left it unpainted.
    const bool direct = paints_directly(gtk_widget_get_screen(w.window));
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras",
        g_getenv("QUENDA_DEVTOOLS") != nullptr, nullptr);
    if (direct) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // Every view after the first is related to it, so all windows share one web process; a
    // related view takes the first view's content manager and policies unless given its own.
    w.view = WEBKIT_WEB_VIEW(first_view_
                                 ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_,
                                                "user-content-manager", content, "website-policies",
                                                policies, "settings", settings, nullptr)
                                 : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                "user-content-manager", content, "website-policies",
                                                policies, "settings", settings, nullptr));
    if (!first_view_) first_view_ = w.view;
    g_object_unref(settings);
    g_object_unref(policies);
    g_object_unref(content);
    // A page painted directly keeps, where it is transparent, the pixels of what it drew there
    // before; on a screen that blends no windows a transparent pixel shows black, so the page
    // is laid on an opaque black, which looks the same and is repainted whole.
    GdkRGBA under{0, 0, 0, direct ? 1.0 : 0.0};
    webkit_web_view_set_background_color(w.view, &under);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
    g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));
    if (!spec.focus_when_shown) gtk_widget_set_can_focus(GTK_WIDGET(w.view), FALSE);

    // Realized at once, so the window exists for the window system even while hidden.
    gtk_widget_realize(w.window);
    set_initial_wm_state(w.window, spec.always_on_top, !spec.in_taskbar);
    if (filter_) load_first_page(w);
    windows_.emplace(spec.label, std::move(owned));
    if (spec.paint_ahead) park(w);
    if (spec.visible) show_when_painted(w);
    return {};
  }

  // Maps the window off the screen, where its page draws unseen.
  static void park(LinuxWindow& w) {
    w.on_screen = false;
    stop_arrival(w);
    apply_shape(w);
    gtk_window_move(GTK_WINDOW(w.window), kParkedX, kParkedY);
    if (gtk_widget_get_visible(w.window)) return;
    // Moved onto the screen while mapped, the window is not where GTK last asked it to be: asked
    // for the same parked place as at its first map, GTK would map it where it was last shown.
    gdk_window_move(gtk_widget_get_window(w.window), kParkedX, kParkedY);
    // It takes the focus when it comes onto the screen, from whoever shows it, not now.
    gtk_window_set_focus_on_map(GTK_WINDOW(w.window), FALSE);
    gtk_widget_show(w.window);
  }

  // Parks the window until its page reports a frame drawn after this call, or the bound passes;
  // a window painted ahead is already drawn off the screen, so only its new content is waited for.
  // The page is asked after the work posted before the show, so the frame it reports shows the
  // events sent ahead of the window.
  static void show_when_painted(LinuxWindow& w) {
    if (w.shown && w.on_screen) return;
    w.shown = true;
    w.painted = false;
    park(w);
    w.shell->post([&w] {
      evaluate(w, std::string(linux_impl::kReportFrameHook) + "&&" + linux_impl::kReportFrameHook +
                      "()");
    });
    if (w.show_bound) return;
    w.show_bound = g_timeout_add(
        kPaintBoundMs,
        [](gpointer data) -> gboolean {
          auto& late = *static_cast<LinuxWindow*>(data);
          late.show_bound = 0;
          if (late.shown && !late.on_screen) put_on_screen(late);
          return G_SOURCE_REMOVE;
        },
        &w);
  }

  void page_painted(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    LinuxWindow& w = *it->second;
    w.painted = true;
    if (w.shown && !w.on_screen) put_on_screen(w);
    // A page reports its first frame once its hooks exist, which may be after it finished
    // loading: a hidden window's page is told again, or its animations run for nobody.
    if (!w.shown) tell_hidden(w);
  }

  // Moves a parked window to where it was asked to be, or where it would have been mapped.
  static void put_on_screen(LinuxWindow& w) {
    if (w.show_bound) g_source_remove(w.show_bound);
    w.show_bound = 0;
    w.on_screen = true;
    w.destination = w.place.value_or(default_place(w));
    gtk_window_move(GTK_WINDOW(w.window), w.destination.first, w.destination.second);
    gtk_window_set_focus_on_map(GTK_WINDOW(w.window), w.spec.focus_when_shown);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(w.window), &x, &y);
    if (std::pair{x, y} == w.destination) {
      arrive(w);
      return;
    }
    w.arrival_bound = g_timeout_add(
        kArrivalBoundMs,
        [](gpointer data) -> gboolean {
          auto& late = *static_cast<LinuxWindow*>(data);
          late.arrival_bound = 0;
          arrive(late);
          return G_SOURCE_REMOVE;
        },
        &w);
  }

  // The window is where it was moved: its shape shows it.
  static void arrive(LinuxWindow& w) {
    stop_arrival(w);
    w.arrived = true;
    if (w.kept_for_gtk) give_gtk_kept_shape(w);
    apply_shape(w);
    if (managed(w)) draw_now(w);
  }

  // What the X server clipped away with the waiting window's empty shape it did not keep: drawn
  // again at once, after the new shape, rather than when the exposure has come round the loop,
  // behind the web process's messages (100-500 ms on a loaded machine).
  static void draw_now(LinuxWindow& w) {
    GdkWindow* gdk_window = gtk_widget_get_window(w.window);
    if (!gdk_window) return;
    gdk_window_invalidate_rect(gdk_window, nullptr, TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(gdk_window, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static void stop_arrival(LinuxWindow& w) {
    if (w.arrival_bound) g_source_remove(w.arrival_bound);
    w.arrival_bound = 0;
    w.arrived = false;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto& w = *static_cast<LinuxWindow*>(data);
    if (w.on_screen && !w.arrived && std::pair{event->x, event->y} == w.destination) arrive(w);
    return FALSE;
  }

  // Centred on the primary monitor when asked so, else its top left corner.
  static std::pair<int, int> default_place(LinuxWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    if (!w.spec.centered) return {area.x, area.y};
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return {area.x + std::max(0, (area.width - width) / 2),
            area.y + std::max(0, (area.height - height) / 2)};
  }

  // A window painted ahead stays mapped off the screen, so it stays drawn; others are unmapped.
  static void hide_window(LinuxWindow& w) {
    w.shown = false;
    if (w.show_bound) g_source_remove(w.show_bound);
    w.show_bound = 0;
    tell_hidden(w);
    if (w.spec.paint_ahead) {
      // Parked with the focus, it would keep the keyboard unseen: unmapped first, it has the
      // window manager hand the focus on as for any window closed, and is mapped again to wait.
      // Without a window manager nobody would take the focus, and the window mapped again would
      // come back where it was.
      if (managed(w) && holds_focus(w)) gtk_widget_hide(w.window);
      park(w);
    } else {
      w.on_screen = false;
      stop_arrival(w);
      gtk_widget_hide(w.window);
    }
  }

  // Asked of the X server: GTK learns of a focus change only once its event has come round.
  static bool holds_focus(LinuxWindow& w) {
    GdkWindow* gdk_window = gtk_widget_get_window(w.window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return false;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
    const Window xid = GDK_WINDOW_XID(gdk_window);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    while (focus != None && focus != PointerRoot && focus != xid) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
      if (children) XFree(children);
      focus = focus == root ? None : parent;
    }
    return focus == xid;
  }

  static void tell_hidden(LinuxWindow& w) {
    evaluate(w, std::string(linux_impl::kHiddenHook) + "&&" + linux_impl::kHiddenHook + "()");
  }

  // Operations the frameless pages ask of their own window.
  bool window_operation(const std::string& label, const linux_impl::WindowRequest& request,
                        std::function<void(std::string json)> reply) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    LinuxWindow& w = *it->second;
    GtkWindow* window = GTK_WINDOW(w.window);
    const std::string& op = request.op;
    if (op == "minimize") {
      gtk_window_iconify(window);
    } else if (op == "toggleMaximize") {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    } else if (op == "isMaximized") {
      reply(gtk_window_is_maximized(window) ? "true" : "false");
      return true;
    } else if (op == "hide") {
      hide_window(w);
    } else if (op == "setFullscreen") {
      if (request.fullscreen) {
        gtk_window_fullscreen(window);
      } else {
        gtk_window_unfullscreen(window);
      }
    } else if (op == "shape") {
      cut_to_rounded(w, request);
    } else if (op == "startDrag") {
      // From where the page saw the press; the pointer may have moved on since.
      gtk_window_begin_move_drag(window, request.button, request.x, request.y, GDK_CURRENT_TIME);
    } else if (op == "pickFolder") {
      choose_folder(window, request.title, request.start, std::move(reply));
      return true;
    } else if (op == "pickFiles") {
      choose_files(window, request.title, request.filters, std::move(reply));
      return true;
    } else {
      return false;
    }
    reply("null");
    return true;
  }

  // Where the screen cannot blend transparent windows, a rounded page's transparent corners would
  // be drawn black: the window keeps only the rounded rectangle the page draws on.
  static void cut_to_rounded(LinuxWindow& w, const linux_impl::WindowRequest& request) {
    if (gdk_screen_is_composited(gtk_widget_get_screen(w.window))) {
      keep_only(w, std::nullopt);
      return;
    }
    keep_only(w, linux_impl::rounded_rows(request.x, request.y, request.width, request.height,
                                          request.radius));
  }

  // GTK is given the shape too, so that it draws only what is kept; only once the window shows,
  // since GTK writes it to the X window later, over the empty shape of a window that waits.
  static void keep_only(LinuxWindow& w, std::optional<std::vector<cairo_rectangle_int_t>> kept) {
    w.kept = std::move(kept);
    w.kept_for_gtk = true;
    if (seen(w)) give_gtk_kept_shape(w);
    apply_shape(w);
  }

  static void give_gtk_kept_shape(LinuxWindow& w) {
    w.kept_for_gtk = false;
    cairo_region_t* region = nullptr;
    if (w.kept) {
      region = cairo_region_create();
      for (const auto& rectangle : *w.kept)
        cairo_region_union_rectangle(region, &rectangle);
    }
    gtk_widget_shape_combine_region(w.window, region);
    if (region) cairo_region_destroy(region);
  }

  // Whether the window shows its shape: a window that waits under a window manager shows nothing.
  static bool seen(LinuxWindow& w) { return (w.on_screen && w.arrived) || !managed(w); }

  static bool managed(LinuxWindow& w) {
    GdkWindow* gdk_window = gtk_widget_get_window(w.window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return false;
    const char* manager = gdk_x11_screen_get_window_manager_name(gdk_window_get_screen(gdk_window));
    return manager && std::string_view(manager) != "unknown";
  }

  // The shape is written to the X window here as well as by GTK, which would also clip its own
  // drawing to an empty one. No window manager leaves a window wholly off the screen (openbox takes
  // one mapped there to the screen's corner, and keeps part of one moved there on the screen), so
  // under one a window that waits keeps no shape, bounding and input, and is still drawn. Without
  // one it keeps its shape: the X server then shows its drawing at once when it comes on.
  static void apply_shape(LinuxWindow& w) {
    GdkWindow* gdk_window = gtk_widget_get_window(w.window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
    const Window xid = GDK_WINDOW_XID(gdk_window);
    const bool shown = seen(w);
    const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    auto set = [&](int kind, const std::vector<cairo_rectangle_int_t>& rectangles) {
      std::vector<XRectangle> scaled;
      for (const auto& r : rectangles) {
        scaled.push_back({static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                          static_cast<unsigned short>(r.width * scale),
                          static_cast<unsigned short>(r.height * scale)});
      }
      XShapeCombineRectangles(display, xid, kind, 0, 0, scaled.data(),
                              static_cast<int>(scaled.size()), ShapeSet, Unsorted);
    };
    auto whole = [&](int kind) { XShapeCombineMask(display, xid, kind, 0, 0, None, ShapeSet); };
    if (!shown) {
      set(ShapeBounding, {});
    } else if (w.kept) {
      set(ShapeBounding, *w.kept);
    } else {
      whole(ShapeBounding);
    }
    if (!shown || w.click_through) {
      set(ShapeInput, {});
    } else {
      whole(ShapeInput);
    }
  }

  // Shows the chooser modal; the reply is what `accepted` reads from it once accepted, else null.
  static void show_chooser(GtkFileChooserNative* chooser, std::string (*accepted)(GtkFileChooser*),
                           std::function<void(std::string json)> reply) {
    struct Pending {
      std::string (*accepted)(GtkFileChooser*);
      std::function<void(std::string)> reply;
    };
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* pending = new Pending{accepted, std::move(reply)};
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                       const std::string json = response == GTK_RESPONSE_ACCEPT
                                                    ? pending->accepted(GTK_FILE_CHOOSER(dialog))
                                                    : "null";
                       g_object_unref(dialog);
                       pending->reply(json);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // The system's folder chooser over the window; the reply is the folder's path or null.
  static void choose_folder(GtkWindow* parent, const std::string& title, const std::string& start,
                            std::function<void(std::string json)> reply) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    }
    show_chooser(
        chooser,
        [](GtkFileChooser* accepted) {
          std::string json = "null";
          char* path = gtk_file_chooser_get_filename(accepted);
          // The page takes text: a name that is not UTF-8 cannot reach it.
          if (path && g_utf8_validate(path, -1, nullptr)) json = linux_impl::quote_for_script(path);
          g_free(path);
          return json;
        },
        std::move(reply));
  }
  static std::string json_array(const std::vector<std::string>& items) {
    std::string joined;
    for (const auto& item : items)
      joined.append(joined.empty() ? "" : ",").append(item);
    return "[" + joined + "]";
  }

  // The system's file chooser over the window, several files selectable; the reply is the list
  // of the chosen files' paths, or null when it was cancelled.
  static void choose_files(GtkWindow* parent, const std::string& title,
                           const std::vector<linux_impl::WindowRequest::FileFilter>& filters,
                           std::function<void(std::string json)> reply) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
    for (const auto& entry : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, entry.name.c_str());
      for (const auto& extension : entry.extensions)
        gtk_file_filter_add_pattern(filter, linux_impl::any_case_glob(extension).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    show_chooser(
        chooser,
        [](GtkFileChooser* accepted) {
          GSList* paths = gtk_file_chooser_get_filenames(accepted);
          std::vector<std::string> quoted;
          for (GSList* at = paths; at; at = at->next) {
            auto* path = static_cast<char*>(at->data);
            // The page takes text: a name that is not UTF-8 cannot reach it.
            if (g_utf8_validate(path, -1, nullptr))
              quoted.push_back(linux_impl::quote_for_script(path));
          }
          g_slist_free_full(paths, g_free);
          return json_array(quoted);
        },
        std::move(reply));
  }

  // A new document starts with no listeners, and learns once loaded that its window is hidden.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& w = *static_cast<LinuxWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) w.bridge->forget_listeners();
    if (event == WEBKIT_LOAD_FINISHED && !w.shown) tell_hidden(w);
  }

  // Pages stay on the app's own schemes; outside links go to the system's browser.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto& w = *static_cast<LinuxWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string scheme = linux_impl::scheme_of(uri ? uri : "");
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && scheme == w.shell->app_scheme_) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if ((scheme == "http" || scheme == "https" || scheme == "mailto") &&
        webkit_navigation_action_is_user_gesture(action)) {
      w.shell->open_external(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = *static_cast<LinuxWindow*>(data);
    return w.shell->close_ && w.shell->close_(w.spec.label) ? TRUE : FALSE;
  }

  std::string label_of(WebKitWebView* view) override {
    for (auto& [label, window] : windows_) {
      if (window->view == view) return label;
    }
    return {};
  }

  bool shows_app_page(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    const char* uri = webkit_web_view_get_uri(it->second->view);
    return uri && linux_impl::scheme_of(uri) == app_scheme_;
  }

  const std::string& app_scheme() override { return app_scheme_; }
  const InvokeHandler& invoke_handler() override { return invoke_; }

  void run_script(const std::string& label, const std::string& script) override {
    auto it = windows_.find(label);
    if (it != windows_.end()) evaluate(*it->second, script);
  }

  static void evaluate(LinuxWindow& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  std::thread::id main_thread_;
  ShellGuard alive_ = std::make_shared<linux_impl::ShellLink*>(this);
  WebKitWebContext* context_;
  WebKitWebView* first_view_ = nullptr;  // the view every later one is related to
  SchemeServer schemes_;
  WebKitUserContentFilterStore* filter_store_ = nullptr;
  WebKitUserContentFilter* filter_ = nullptr;
  std::optional<Error> filter_failure_;
  std::unique_ptr<linux_impl::MediaServer> media_;
  std::shared_ptr<MainWaits> waits_ = std::make_shared<MainWaits>();
  std::string app_scheme_;
  std::map<std::string, std::unique_ptr<LinuxWindow>> windows_;
  InvokeHandler invoke_;
  CloseHandler close_;
  int exit_code_ = 0;
};

}  // namespace

Result<std::unique_ptr<WebViewShell>> make_webview_shell() {
  if (!gtk_init_check(nullptr, nullptr)) {
    return Error("Quenda could not open its windows").because("no X11 display is available");
  }
  return std::unique_ptr<WebViewShell>(std::make_unique<GtkWebViewShell>());
}

}  // namespace quenda::platform
