// The web-view shell on GTK 3 and WebKitGTK 4.1. Every GTK call happens on the main thread (the
// thread that made the shell); calls from other threads are posted to it.
#include "platform/webview.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <future>
#include <set>
#include <thread>

namespace quenda::platform {
namespace {

// The page side of the transport: calls come through this script-message handler, replies and
// events go back through this global function of the page.
constexpr char kMessageHandler[] = "quenda";
constexpr char kReceiveHook[] = "window.__quendaReceive";
constexpr char kIpcScheme[] = "quenda-ipc";
// Pages load nothing from outside the app's own schemes.
constexpr char kLocalOnlyRules[] =
    R"([{"trigger":{"url-filter":"^https?:"},"action":{"type":"block"}},)"
    R"({"trigger":{"url-filter":"^wss?:"},"action":{"type":"block"}},)"
    R"({"trigger":{"url-filter":"^ftp:"},"action":{"type":"block"}},)"
    R"({"trigger":{"url-filter":"^file:"},"action":{"type":"block"}}])";

// A read-only stream over one region of a file, so a large clip is never held in memory.
struct RegionStream {
  GInputStream parent;
  int fd;
  guint64 offset;
  guint64 remaining;
};
struct RegionStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(RegionStream, region_stream, G_TYPE_INPUT_STREAM)

gssize region_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                          GError** error) {
  auto* self = reinterpret_cast<RegionStream*>(stream);
  if (self->remaining == 0) return 0;
  gsize wanted = count < self->remaining ? count : static_cast<gsize>(self->remaining);
  ssize_t got;
  do {
    got = pread(self->fd, buffer, wanted, static_cast<off_t>(self->offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    int code = errno;
    g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "%s", g_strerror(code));
    return -1;
  }
  self->offset += static_cast<guint64>(got);
  self->remaining = got == 0 ? 0 : self->remaining - static_cast<guint64>(got);
  return got;
}

gboolean region_stream_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<RegionStream*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void region_stream_finalize(GObject* object) {
  region_stream_close(G_INPUT_STREAM(object), nullptr, nullptr);
  G_OBJECT_CLASS(region_stream_parent_class)->finalize(object);
}

void region_stream_class_init(RegionStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = region_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = region_stream_close;
  G_OBJECT_CLASS(klass)->finalize = region_stream_finalize;
}

void region_stream_init(RegionStream* self) {
  self->fd = -1;
  self->offset = 0;
  self->remaining = 0;
}

// Event names, labels and sentences placed into a script as JavaScript string literals.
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

std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(uri.substr(0, colon));
}

std::map<std::string, std::string> lower_case_headers(SoupMessageHeaders* headers) {
  std::map<std::string, std::string> out;
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        std::string key = name;
        for (auto& c : key)
          c = static_cast<char>(g_ascii_tolower(c));
        (*static_cast<std::map<std::string, std::string>*>(data))[key] = value;
      },
      &out);
  return out;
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

class GtkWebViewShell;

struct SchemeEntry {
  GtkWebViewShell* shell;
  SchemeHandler handler;
};

struct LinuxWindow {
  GtkWebViewShell* shell;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::optional<WindowLook> look;
  bool excluded_from_capture = false;
  std::set<std::string> listening;  // event names the page listens to
};

class GtkWebViewShell final : public WebViewShell {
 public:
  GtkWebViewShell() : main_thread_(std::this_thread::get_id()) {
    context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context_, kIpcScheme, on_ipc_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
    compile_content_filter();
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  void set_app_scheme(const std::string& scheme, SchemeHandler handler) override {
    app_scheme_ = scheme;
    register_scheme(scheme, std::move(handler));
  }

  void register_scheme(const std::string& scheme, SchemeHandler handler) override {
    auto& entry = schemes_.emplace_back(std::make_unique<SchemeEntry>());
    entry->shell = this;
    entry->handler = std::move(handler);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, entry.get(),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  void set_invoke_handler(InvokeHandler handler) override { invoke_ = std::move(handler); }
  void set_close_handler(CloseHandler handler) override { close_ = std::move(handler); }

  Result<void> create_window(const WindowSpec& spec) override {
    return on_main([&]() -> Result<void> { return build_window(spec); });
  }

  bool has_window(const std::string& label) override {
    return on_main([&] { return windows_.count(label) > 0; });
  }

  Result<void> show(const std::string& label) override {
    return with_window(label, [](LinuxWindow& w) { gtk_widget_show(w.window); });
  }

  Result<void> hide(const std::string& label) override {
    return with_window(label, [](LinuxWindow& w) { gtk_widget_hide(w.window); });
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

  bool is_visible(const std::string& label) override {
    return on_main([&] {
      auto it = windows_.find(label);
      return it != windows_.end() && gtk_widget_get_visible(it->second->window);
    });
  }

  Result<void> move(const std::string& label, int x, int y) override {
    return with_window(label, [x, y](LinuxWindow& w) {
      int scale = gtk_widget_get_scale_factor(w.window);
      gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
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
    return on_main([&] {
      auto it = windows_.find(label);
      return it == windows_.end() ? 1.0 : gtk_widget_get_scale_factor(it->second->window) * 1.0;
    });
  }

  Result<void> set_click_through(const std::string& label) override {
    return with_window(label, [](LinuxWindow& w) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(w.window, empty);
      cairo_region_destroy(empty);
    });
  }

  Result<void> apply_look(const std::string& label, const WindowLook& look) override {
    return with_window(label, [look](LinuxWindow& w) { w.look = look; });
  }

  Result<void> exclude_from_capture(const std::string& label) override {
    return with_window(label, [](LinuxWindow& w) { w.excluded_from_capture = true; });
  }

  void emit(const std::string& event, const std::string& payload_json) override {
    std::string script = event_script(event, payload_json);
    post([this, script = std::move(script)] {
      for (auto& [label, window] : windows_)
        run_script(*window, script);
    });
  }

  void emit_to(const std::string& label, const std::string& event,
               const std::string& payload_json) override {
    std::string script = event_script(event, payload_json);
    post([this, label, event, script = std::move(script)] {
      auto it = windows_.find(label);
      if (it != windows_.end() && it->second->listening.count(event)) {
        run_script(*it->second, script);
      }
    });
  }

  void post(std::function<void()> work) override {
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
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
    gtk_main();
    return exit_code_;
  }

  void exit(int code) override {
    post([this, code] {
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  ~GtkWebViewShell() override {
    for (auto& [label, window] : windows_)
      gtk_widget_destroy(window->window);
    g_object_unref(context_);
  }

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // The filter is compiled once, asynchronously; the first window waits for it, so no page
  // ever runs without it.
  void compile_content_filter() {
    std::string folder = std::string(g_get_user_cache_dir()) + "/quenda/content-filters";
    filter_store_ = webkit_user_content_filter_store_new(folder.c_str());
    GBytes* rules = g_bytes_new_static(kLocalOnlyRules, sizeof kLocalOnlyRules - 1);
    auto* alive = new std::shared_ptr<GtkWebViewShell*>(alive_);
    webkit_user_content_filter_store_save(
        filter_store_, "local-only", rules, nullptr,
        [](GObject* store, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<GtkWebViewShell*>> alive(
              static_cast<std::shared_ptr<GtkWebViewShell*>*>(data));
          GError* error = nullptr;
          WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
              WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
          GtkWebViewShell* shell = **alive;
          if (!filter) {
            g_warning("the content filter could not be compiled: %s", error->message);
            g_error_free(error);
          }
          if (!shell) {
            if (filter) webkit_user_content_filter_unref(filter);
            return;
          }
          shell->filter_ = filter;
          shell->filter_done_ = true;
          for (auto& [label, window] : shell->windows_)
            shell->add_filter(*window);
        },
        alive);
    g_bytes_unref(rules);
  }

  void add_filter(LinuxWindow& w) {
    if (filter_) {
      webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(w.view),
                                             filter_);
    }
  }

  template <class F>
  auto on_main(F&& work) -> decltype(work()) {
    if (on_main_thread()) return work();
    using R = decltype(work());
    std::promise<R> done;
    auto future = done.get_future();
    post([&] {
      if constexpr (std::is_void_v<R>) {
        work();
        done.set_value();
      } else {
        done.set_value(work());
      }
    });
    return future.get();
  }

  template <class F>
  Result<void> with_window(const std::string& label, F&& change) {
    return on_main([&]() -> Result<void> {
      auto it = windows_.find(label);
      if (it == windows_.end()) return Error("There is no window \"" + label + "\"");
      change(*it->second);
      return {};
    });
  }

  Result<void> build_window(const WindowSpec& spec) {
    if (windows_.count(spec.label)) return Error("A window \"" + spec.label + "\" already exists");
    if (app_scheme_.empty()) return Error("The app's page scheme is not set");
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
    g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(on_script_message), &w);
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                          "user-content-manager", content, nullptr));
    g_object_unref(content);
    while (!filter_done_)
      g_main_context_iteration(nullptr, TRUE);
    add_filter(w);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, g_getenv("QUENDA_DEVTOOLS") != nullptr);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));
    if (!spec.focus_when_shown) gtk_widget_set_can_focus(GTK_WIDGET(w.view), FALSE);

    // Realized at once, so the window exists for the window system even while hidden.
    gtk_widget_realize(w.window);
    set_initial_wm_state(w.window, spec.always_on_top, !spec.in_taskbar);
    std::string uri = app_scheme_ + "://localhost/" + spec.url;
    webkit_web_view_load_uri(w.view, uri.c_str());
    windows_.emplace(spec.label, std::move(owned));
    if (spec.visible) gtk_widget_show(w.window);
    return {};
  }

  static std::string event_script(const std::string& event, const std::string& payload_json) {
    return std::string(kReceiveHook) + "&&" + kReceiveHook +
           "({\"event\":" + quote_for_script(event) + ",\"payload\":" + payload_json + "})";
  }

  static void run_script(LinuxWindow& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static bool from_app_page(LinuxWindow& w) {
    const char* uri = webkit_web_view_get_uri(w.view);
    return uri && scheme_of(uri) == w.shell->app_scheme_;
  }

  static std::string property_text(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (jsc_value_is_string(value)) {
      char* raw = jsc_value_to_string(value);
      text = raw;
      g_free(raw);
    }
    g_object_unref(value);
    return text;
  }

  // The reply to a page's request, delivered on the main thread if the window still exists.
  static Responder::Deliver reply_to(GtkWebViewShell* shell, std::string label,
                                     std::uint64_t request) {
    return [shell, label = std::move(label), request](bool ok, std::string json) {
      std::string script = std::string(kReceiveHook) + "&&" + kReceiveHook +
                           "({\"reply\":" + std::to_string(request) +
                           ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":" + json + "})";
      shell->post([shell, label, script = std::move(script)] {
        auto it = shell->windows_.find(label);
        if (it != shell->windows_.end()) run_script(*it->second, script);
      });
    };
  }

  // Operations the frameless pages ask of their own window.
  static std::optional<std::string> window_operation(LinuxWindow& w, const std::string& op) {
    GtkWindow* window = GTK_WINDOW(w.window);
    if (op == "minimize") {
      gtk_window_iconify(window);
    } else if (op == "toggleMaximize") {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    } else if (op == "isMaximized") {
      return gtk_window_is_maximized(window) ? "true" : "false";
    } else if (op == "hide") {
      gtk_widget_hide(w.window);
    } else if (op == "startDrag") {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
      int x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    } else {
      return std::nullopt;
    }
    return "null";
  }

  // One JSON text per message: {"type": "invoke" | "listen" | "unlisten" | "window", ...}.
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto& w = *static_cast<LinuxWindow*>(data);
    if (!from_app_page(w)) return;
    JSCValue* text = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(text)) return;
    char* raw = jsc_value_to_string(text);
    JSCValue* message = jsc_value_new_from_json(jsc_value_get_context(text), raw);
    g_free(raw);
    if (message && jsc_value_is_object(message)) handle_message(w, message);
    if (message) g_object_unref(message);
  }

  static void handle_message(LinuxWindow& w, JSCValue* message) {
    std::string type = property_text(message, "type");
    if (type == "listen" || type == "unlisten") {
      std::string event = property_text(message, "event");
      if (type == "listen") {
        w.listening.insert(event);
      } else {
        w.listening.erase(event);
      }
      return;
    }
    JSCValue* id_value = jsc_value_object_get_property(message, "id");
    double id = jsc_value_is_number(id_value) ? jsc_value_to_double(id_value) : -1;
    g_object_unref(id_value);
    if (!(id >= 0 && id < 9007199254740992.0) || std::floor(id) != id) return;
    auto request = static_cast<std::uint64_t>(id);
    GtkWebViewShell* shell = w.shell;

    if (type == "window") {
      std::string op = property_text(message, "op");
      auto outcome = window_operation(w, op);
      Responder responder(reply_to(shell, w.spec.label, request));
      if (outcome) {
        responder.succeed(*outcome);
      } else {
        responder.fail(quote_for_script("Unknown window operation " + op));
      }
      return;
    }
    if (type != "invoke" || !shell->invoke_) return;
    Invocation call;
    call.label = w.spec.label;
    call.name = property_text(message, "cmd");
    JSCValue* args = jsc_value_object_get_property(message, "args");
    if (jsc_value_is_object(args)) {
      char* json = jsc_value_to_json(args, 0);
      if (json) call.args_json = json;
      g_free(json);
    }
    g_object_unref(args);
    call.responder = std::make_shared<Responder>(reply_to(shell, w.spec.label, request));
    shell->invoke_(std::move(call));
  }

  // A new document starts with no listeners.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<LinuxWindow*>(data)->listening.clear();
  }

  // Pages stay on the app's own schemes; outside links go to the system's browser.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto& w = *static_cast<LinuxWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string scheme = scheme_of(uri ? uri : "");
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

  std::string label_of(WebKitWebView* view) const {
    for (auto& [label, window] : windows_) {
      if (window->view == view) return label;
    }
    return {};
  }

  std::optional<SchemeRequest> read_request(WebKitURISchemeRequest* request) const {
    SchemeRequest in;
    in.uri = webkit_uri_scheme_request_get_uri(request);
    in.method = webkit_uri_scheme_request_get_http_method(request);
    in.headers = lower_case_headers(webkit_uri_scheme_request_get_http_headers(request));
    in.label = label_of(webkit_uri_scheme_request_get_web_view(request));
    GUri* parsed = g_uri_parse(in.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed) return std::nullopt;
    char* path = g_uri_unescape_string(g_uri_get_path(parsed), nullptr);
    if (const char* query = g_uri_get_query(parsed)) in.query = query;
    g_uri_unref(parsed);
    if (!path) return std::nullopt;  // an escaped NUL or an invalid escape
    in.path = *path == '/' ? path : std::string("/") + path;
    g_free(path);
    return in;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& entry = *static_cast<SchemeEntry*>(data);
    auto in = entry.shell->read_request(request);
    if (!in) {
      finish(request, SchemeResponse{400, "text/plain", {}, "Bad request", std::nullopt});
      return;
    }
    finish(request, entry.handler(*in));
  }

  static std::string read_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    char chunk[65536];
    for (;;) {
      gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
      if (got <= 0) break;
      body.append(chunk, static_cast<std::size_t>(got));
    }
    g_object_unref(stream);
    return body;
  }

  // Calls that carry raw bytes come as a POST to quenda-ipc://localhost/<command>, with their
  // headers; the reply is the response, {"ok": bool, "value": ...}.
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkWebViewShell*>(data);
    std::vector<std::pair<std::string, std::string>> cors = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Headers", "*"},
        {"Access-Control-Allow-Methods", "POST"}};
    auto in = shell->read_request(request);
    auto window = in ? shell->windows_.find(in->label) : shell->windows_.end();
    if (in && in->method == "OPTIONS") {
      finish(request, SchemeResponse{204, "text/plain", cors, "", std::nullopt});
      return;
    }
    if (!in || window == shell->windows_.end() || !from_app_page(*window->second) ||
        in->method != "POST" || !shell->invoke_) {
      finish(request, SchemeResponse{403, "text/plain", cors, "Forbidden", std::nullopt});
      return;
    }
    Invocation call;
    call.label = in->label;
    call.name = in->path.substr(1);
    call.raw_body = read_body(request);
    call.headers = in->headers;
    g_object_ref(request);
    call.responder = std::make_shared<Responder>([shell, request, cors](bool ok, std::string json) {
      std::string reply =
          std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"value\":" + json + "}";
      shell->post([request, cors, reply = std::move(reply)] {
        finish(request, SchemeResponse{200, "application/json", cors, reply, std::nullopt});
        g_object_unref(request);
      });
    });
    shell->invoke_(std::move(call));
  }

  static void finish(WebKitURISchemeRequest* request, SchemeResponse out) {
    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (out.file) {
      int fd = ::open(out.file->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        out = SchemeResponse{404, "text/plain", {}, "Not found", std::nullopt};
      } else {
        auto* region = static_cast<RegionStream*>(g_object_new(region_stream_get_type(), nullptr));
        region->fd = fd;
        region->offset = out.file->offset;
        region->remaining = out.file->length;
        stream = G_INPUT_STREAM(region);
        length = static_cast<gint64>(out.file->length);
      }
    }
    if (!stream) {
      GBytes* bytes = g_bytes_new(out.body.data(), out.body.size());
      stream = g_memory_input_stream_new_from_bytes(bytes);
      g_bytes_unref(bytes);
      length = static_cast<gint64>(out.body.size());
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(out.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, out.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [name, value] : out.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  std::thread::id main_thread_;
  std::shared_ptr<GtkWebViewShell*> alive_ = std::make_shared<GtkWebViewShell*>(this);
  WebKitWebContext* context_;
  WebKitUserContentFilterStore* filter_store_ = nullptr;
  WebKitUserContentFilter* filter_ = nullptr;
  bool filter_done_ = false;
  std::string app_scheme_;
  std::vector<std::unique_ptr<SchemeEntry>> schemes_;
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
