/*
 * Builds the application's windows from one table and offers the small actions that show, hide and
 * style them. Each table row becomes a window specification, the shell creates the window, and a
 * preparation step chosen by the row is then applied to it by label. The editor is the exception:
 * it is built on demand, with its clip in the URL, and reused while it exists. Results of showing,
 * hiding and styling are dropped, so only a failed creation changes the flow.
 */
#include "app/shell/windows/windows.hpp"

#include <optional>

#include "app/bridge/events.hpp"
#include "common/json/value.hpp"

namespace quenda::app {
namespace {

using platform::LogicalSize;
using platform::WindowSpec;

// What is applied to a window straight after its creation; each row names exactly one.
enum class Preparation { main_look, exclude_from_capture, click_through };

// One start-up window as plain data. The fields are filled by position in the table, so a new or
// moved field means changing every row.
struct WindowRow {
  const char* label;
  const char* title;
  std::optional<LogicalSize> size;
  std::optional<LogicalSize> min_size;
  bool resizable;
  bool always_on_top;
  bool in_taskbar;
  bool focus_when_shown;
  bool can_be_activated;
  Preparation preparation;
  bool paint_ahead;  // must appear at once: drawn off the screen from the start
};

// The start-up windows in creation order. Sizes are logical pixels; unset sizes are placed and
// sized by whoever shows the window.
const WindowRow kRows[] = {
    {"main", "Quenda", LogicalSize{1120, 720}, LogicalSize{900, 600}, true, false, true, true, true,
     Preparation::main_look, false},
    {"launcher", "Quenda launcher", std::nullopt, std::nullopt, false, true, false, true, true,
     Preparation::exclude_from_capture, true},
    {"hud", "Quenda toast", LogicalSize{408, 120}, std::nullopt, false, true, false, false, true,
     Preparation::click_through, true},
    {"shot", "Quenda screenshot", std::nullopt, std::nullopt, false, true, false, true, true,
     Preparation::exclude_from_capture, false},
    {"recframe", "Quenda recording frame", std::nullopt, std::nullopt, false, true, false, false,
     false, Preparation::click_through, false},
    {"recbar", "Quenda recording", LogicalSize{340, 60}, std::nullopt, false, true, false, false,
     true, Preparation::exclude_from_capture, true},
    {"indicator", "Quenda indicator", LogicalSize{44, 44}, std::nullopt, false, true, false, false,
     true, Preparation::click_through, true},
    {"mic-indicator", "Quenda microphone", LogicalSize{44, 44}, std::nullopt, false, true, false,
     false, false, Preparation::click_through, true},
};

WindowSpec spec_of(const WindowRow& row) {
  WindowSpec spec;
  spec.label = row.label;
  // The label doubles as the page's fragment: "hud" loads index.html#hud.
  spec.url = std::string("index.html#") + row.label;
  spec.title = row.title;
  spec.inner_size = row.size;
  spec.min_size = row.min_size;
  spec.resizable = row.resizable;
  // A window of fixed size cannot be maximized either.
  spec.maximizable = row.resizable;
  spec.always_on_top = row.always_on_top;
  spec.in_taskbar = row.in_taskbar;
  spec.focus_when_shown = row.focus_when_shown;
  spec.can_be_activated = row.can_be_activated;
  spec.centered = spec.label == "main";
  spec.paint_ahead = row.paint_ahead;
  return spec;
}

// Must run after create_window, as the calls find the window by its label.
void prepare(App& app, const std::string& label, Preparation preparation) {
  switch (preparation) {
    case Preparation::main_look:
      apply_main_window_look(app, label);
      break;
    case Preparation::exclude_from_capture:
      exclude_from_capture(app, label);
      break;
    case Preparation::click_through:
      make_click_through(app, label);
      break;
  }
}

// Leaves the minimized state first, then shows, then asks for the focus; a step that fails does
// not stop the next.
void bring_up(App& app, const std::string& label) {
  auto& shell = app.shell();
  (void)shell.unminimize(label);
  (void)shell.show(label);
  (void)shell.focus(label);
}

}  // namespace

Result<void> create_windows(App& app, bool show_main) {
  for (const WindowRow& row : kRows) {
    auto built = app.shell().create_window(spec_of(row));
    // Later rows are not built after a failure.
    if (!built.ok()) return built;
    prepare(app, row.label, row.preparation);
    if (show_main && std::string_view(row.label) == "main") {
      (void)app.shell().show("main");
      (void)app.shell().focus("main");
    }
  }
  return {};
}

std::string editor_url(std::string_view clip_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "index.html#editor?path=";
  // The bytes are taken as unsigned because a negative char would index before the start of kHex.
  for (unsigned char c : clip_path) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // The high half comes first: a space, 0x20, becomes %20 and a slash, 0x2F, becomes %2F.
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

void create_editor_window(App& app, const std::string& clip_path, bool visible) {
  WindowSpec spec;
  spec.label = "editor";
  spec.url = editor_url(clip_path);
  spec.title = "Quenda — Clip editor";
  spec.autoplay = true;
  spec.inner_size = LogicalSize{1180, 1000};
  spec.min_size = LogicalSize{900, 640};
  spec.visible = visible;
  spec.resizable = true;
  spec.maximizable = true;
  spec.centered = true;
  // Without a window there is nothing to style, so the look is skipped.
  if (!app.shell().create_window(spec).ok()) return;
  apply_main_window_look(app, "editor");
}

void open_editor_window(App& app, const std::string& clip_path) {
  // The event goes out whether or not an editor exists; a new editor gets the path through its URL
  // instead.
  app.emit(events::editor_open, value_reply(json::Object{{"path", clip_path}}));
  if (app.shell().has_window("editor")) {
    bring_up(app, "editor");
    return;
  }
  create_editor_window(app, clip_path, true);
}

void show_main_window(App& app) {
  if (app.shell().has_window("main")) bring_up(app, "main");
}

void hide_launcher_window(App& app) {
  (void)app.shell().hide("launcher");
}

void hide_toast_window(App& app) {
  (void)app.shell().hide("hud");
}

void apply_main_window_look(App& app, const std::string& label) {
  bool reduce_transparency;
  {
    // The flag is copied under the mutex and the lock released before the shell is called.
    std::lock_guard lock(app.state().settings_mutex);
    reduce_transparency = app.state().live_settings.reduce_transparency;
  }
  platform::WindowLook look;
  look.acrylic_backdrop = !reduce_transparency;
  (void)app.shell().apply_look(label, look);
}

void make_click_through(App& app, const std::string& label) {
  (void)app.shell().set_click_through(label);
  // With QUENDA_SHOW_IN_CAPTURE present this call does nothing, so such a window still lets clicks
  // through but appears in captures.
  exclude_from_capture(app, label);
}

void exclude_from_capture(App& app, const std::string& label) {
  if (app.environment().variable("QUENDA_SHOW_IN_CAPTURE")) return;
  (void)app.shell().exclude_from_capture(label);
}

}  // namespace quenda::app
