// The GTK and WebKitGTK shell under a real X server: windows as the window system sees them, and
// a round trip from a page through the script-message bridge and back.
#include "platform/webview.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "common/log.hpp"
#include "platform/linux/webview_link.hpp"
#include "platform/linux/webview_scheme_server.hpp"
#include "platform/testing/process_memory.hpp"
#include "platform/testing/test_services.hpp"
#include "platform/tests/temporary_folder.hpp"

// Xlib's macros clash with GoogleTest's names, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace quenda::platform {
namespace {

using ::testing::HasSubstr;

// Finds a top-level X window by its title.
Window find_window(Display* display, const std::string& title) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  // Asks for the root's direct children only, so it finds a window while no window manager has put
  // it into a frame. Under a window manager managed_window() is the one to use. With no match the
  // result is 0, which is no window.
  XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name) found = children[i];
      // Xlib allocates each name and the list of children separately, so each is given back with
      // its own XFree.
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// Whether a point of a window lies within one of its shape's rectangles.
bool in_shape(const XRectangle* rectangles, int count, int x, int y) {
  for (int i = 0; i < count; ++i) {
    const XRectangle& r = rectangles[i];
    // The far edges are outside: a rectangle at x 10 with width 5 covers 10 to 14, and 15 is no
    // longer in it.
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
  }
  return false;
}

// Gives the names of the atoms in the window's _NET_WM_STATE property, and an empty list when the
// property is missing. It asks for at most 64 values.
std::vector<std::string> wm_state(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64,
                         False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data) {
    // Xlib hands out values of format 32 as C longs, 8 bytes each on a 64-bit system, so the data
    // must be read as Atom and not as 32-bit integers.
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      names.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  return names;
}

// Starts three exchanges at once. The ping's reply comes back as got_reply, upon which the test
// sends an event that returns as saw_event. The window request 6 comes back as window_reply, and
// the raw POST as raw_reply. The page listens before it pings, so the event finds a listener.
constexpr char kPage[] = R"(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
window.__quendaReceive = (m) => {
  if (m.event) {
    post({type: "invoke", id: 3, cmd: "saw_event", args: m});
  } else if (m.reply === 1) {
    post({type: "invoke", id: 2, cmd: "got_reply", args: m});
  } else if (m.reply === 6) {
    post({type: "invoke", id: 7, cmd: "window_reply", args: m});
  }
};
post({type: "listen", event: "test://event"});
post({type: "invoke", id: 1, cmd: "ping", args: {n: 5}});
post({type: "window", id: 6, op: "isMaximized"});
fetch("quenda-ipc://localhost/raw", {method: "POST", body: new Uint8Array([1, 2, 250]),
                                    headers: {"X-Width": "3"}})
  .then((r) => r.json())
  .then((m) => post({type: "invoke", id: 5, cmd: "raw_reply", args: m}));
</script></body></html>)";

// Starts listening only some time after it loaded, then reports each event it gets.
constexpr char kLateListenerPage[] = R"(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
window.__quendaReceive = (m) => m.event && post({type: "invoke", id: 2, cmd: "saw_event", args: m});
setTimeout(() => post({type: "listen", event: "test://early"}), 300);
setTimeout(() => post({type: "invoke", id: 3, cmd: "done", args: {}}), 1500);
</script></body></html>)";

// Asks the system's folder chooser for a folder and hands its answer back as a "picked" call.
constexpr char kPickPage[] = R"(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
window.__quendaReceive = (m) => post({type: "invoke", id: 2, cmd: "picked", args: m});
post({type: "window", id: 1, op: "pickFolder", title: "Choose the clips folder", start: "/tmp"});
</script></body></html>)";

// The same with the file chooser for several sound files.
constexpr char kPickFilesPage[] = R"(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
window.__quendaReceive = (m) => post({type: "invoke", id: 2, cmd: "picked", args: m});
post({type: "window", id: 1, op: "pickFiles", title: "Add reply sounds",
      filters: [{name: "Sounds", extensions: ["mp3", "wav"]}]});
</script></body></html>)";

// Asks for full screen, then tells whether its audio context runs after resume() without a gesture.
constexpr char kMediaPage[] = R"(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
window.__quendaReceive = () => {};
post({type: "window", id: 1, op: "setFullscreen", fullscreen: true});
const context = new AudioContext();
context.resume();
setTimeout(() => post({type: "invoke", id: 2, cmd: "audio", args: {state: context.state}}), 1500);
</script></body></html>)";

// The bounds the running test set; dropped as it ends, so none fires on a later test's loop
// against a shell that is gone.
std::vector<guint>& bounds() {
  static std::vector<guint> set;
  return set;
}

// Ends a shell's run with exit code 1 if the test has not ended it within a minute (on a quiet
// machine; the time scale stretches it).
void fail_after_a_minute(WebViewShell& shell) {
  // The timeout holds a bare pointer to the shell, so it must be gone before a main loop runs
  // after that shell's end. Its id is kept for drop_bounds(), which the fixture's TearDown calls.
  // Exit code 1 is what tells a timeout from a test's own exit(0).
  bounds().push_back(g_timeout_add_seconds(
      static_cast<guint>(60 * quenda::testing::time_scale()),
      [](gpointer data) -> gboolean {
        static_cast<WebViewShell*>(data)->exit(1);
        return G_SOURCE_REMOVE;
      },
      &shell));
}

// Looks each id up before destroying its source, because g_source_remove() logs a critical message
// for an id that no longer exists. Clearing the list keeps a reused id from being dropped by a
// later test.
void drop_bounds() {
  for (guint bound : bounds()) {
    // One that fired is gone already.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, bound))
      g_source_destroy(source);
  }
  bounds().clear();
}

// Runs the shell until the page's first call reaches it; false after a minute without one.
bool run_until_first_call(WebViewShell& shell) {
  // Takes the place of any handler set before. The call's exit(0) and the bound's exit(1) are told
  // apart by what run() returns.
  shell.set_invoke_handler([&shell](Invocation) { shell.exit(0); });
  fail_after_a_minute(shell);
  return shell.run() == 0;
}

// Waits for work done on another thread, so a call that blocks fails the test instead of hanging.
template <class R>
std::optional<R> within_a_minute(std::function<R()> work) {
  // Shared between this function and the thread: the thread is detached, so it may still set the
  // value after the wait was given up and this function has returned.
  auto outcome = std::make_shared<std::promise<R>>();
  auto future = outcome->get_future();
  std::thread([outcome, work = std::move(work)] { outcome->set_value(work()); }).detach();
  if (future.wait_for(quenda::testing::scaled(std::chrono::minutes(1))) !=
      std::future_status::ready)
    return std::nullopt;
  return future.get();
}

// Serves one fixed page as the app's own scheme.
void serve_page(WebViewShell& shell, const std::string& scheme, const std::string& page) {
  // The page is captured by value, since the handler is called long after the caller's string may
  // be gone. The request is not looked at, so every path gives this page. A window's relative
  // address then opens it in place of what SetUp serves.
  shell.set_app_scheme(scheme, [page](const SchemeRequest&) {
    SchemeResponse response;
    response.content_type = "text/html";
    response.body = page;
    return response;
  });
}

// Adds the quotes without escaping anything, so the text must hold no quote, backslash or control
// character. The callers pass plain window labels.
std::string quote_for_test(const std::string& text) {
  return "\"" + text + "\"";
}

// The label travels to the page in the address's fragment: for "hud" the page opens as
// index.html#hud, and kWhoPage reads it back from location.hash. A test that sets another url
// loses this unless it adds the fragment itself.
WindowSpec spec(const std::string& label, const std::string& title) {
  WindowSpec made;
  made.label = label;
  made.url = "index.html#" + label;
  made.title = title;
  return made;
}

// A small overlay drawn ahead off the screen, as the toast and the recording bar are.
WindowSpec overlay_spec(const std::string& label, const std::string& title) {
  WindowSpec made = spec(label, title);
  // Tests count on this size: the window covers 200 x 100 = 20000 pixels, and the points they
  // probe are chosen within it.
  made.inner_size = LogicalSize{200, 100};
  made.paint_ahead = true;
  made.always_on_top = true;
  made.in_taskbar = false;
  made.focus_when_shown = false;
  return made;
}

// Gives each test a shell that serves the fixed pages under one scheme, and a connection to the X
// server apart from GTK's. What a test reads through that connection is what the server holds, not
// what GTK believes, so GTK's requests must have reached the server before a query.
class WebViewShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_webview_shell();
    ASSERT_TRUE(made.ok()) << made.error().text();
    shell = std::move(made.value());
    // The path chooses the page, and spec() leads to index.html unless a test sets another url.
    // Anything not named here gets a 404, so a mistyped page shows as a run that times out.
    shell->set_app_scheme("quenda-test", [](const SchemeRequest& request) {
      SchemeResponse response;
      if (request.path == "/media.html") {
        response.content_type = "text/html";
        response.body = kMediaPage;
      } else if (request.path == "/index.html" || request.path == "/pick.html" ||
                 request.path == "/pick-files.html" || request.path == "/late.html") {
        response.content_type = "text/html";
        response.body = request.path == "/index.html"        ? kPage
                        : request.path == "/pick.html"       ? kPickPage
                        : request.path == "/pick-files.html" ? kPickFilesPage
                                                             : kLateListenerPage;
      } else {
        response.status = 404;
      }
      return response;
    });
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    // Must come first: the shell is a member and is destroyed after TearDown, and by then no
    // timeout may point to it.
    drop_bounds();
    if (display) XCloseDisplay(display);
  }

  std::unique_ptr<WebViewShell> shell;
  Display* display = nullptr;
};

TEST_F(WebViewShellTest, WindowsCarryTheirTitleSizeAndStateWhileHidden) {
  WindowSpec main = spec("main", "Test main");
  main.inner_size = LogicalSize{640, 400};
  main.resizable = true;
  WindowSpec overlay = spec("hud", "Test overlay");
  overlay.inner_size = LogicalSize{408, 120};
  overlay.always_on_top = true;
  overlay.in_taskbar = false;
  overlay.focus_when_shown = false;
  ASSERT_TRUE(shell->create_window(main).ok());
  ASSERT_TRUE(shell->create_window(overlay).ok());
  // The same spec once more: the label is what makes a window unique, so the second creation must
  // fail and leave the first window as it is.
  EXPECT_FALSE(shell->create_window(main).ok()) << "a label is one window";
  ASSERT_TRUE(shell->set_click_through("hud").ok());
  EXPECT_FALSE(shell->show("nobody").ok());
  XSync(display, False);
  // The windows belong to GTK's connection. Running its pending events lets it send what it still
  // holds before the test's own connection asks for the windows.
  while (gtk_events_pending())
    gtk_main_iteration();

  Window main_window = find_window(display, "Test main");
  Window overlay_window = find_window(display, "Test overlay");
  ASSERT_NE(main_window, 0u);
  ASSERT_NE(overlay_window, 0u);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, overlay_window, &attributes);
  EXPECT_EQ(attributes.width, 408);
  EXPECT_EQ(attributes.height, 120);
  // Hidden means that the X window exists, with its size and states already written, but is not
  // mapped.
  EXPECT_EQ(attributes.map_state, IsUnmapped);
  auto state = wm_state(display, overlay_window);
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
  // The plain window is the counterpart: it shows that the states found above come from the
  // overlay's spec and are not given to every window.
  EXPECT_TRUE(wm_state(display, main_window).empty());

  // Starts at -1 so that a query that fails and writes nothing is not taken for an empty shape,
  // whose count is 0.
  int count = -1, ordering = 0;
  XRectangle* rectangles =
      XShapeGetRectangles(display, overlay_window, ShapeInput, &count, &ordering);
  EXPECT_EQ(count, 0) << "click-through windows have an empty input shape";
  if (rectangles) XFree(rectangles);

  ASSERT_TRUE(shell->show("main").ok());
  EXPECT_TRUE(shell->is_visible("main"));
  EXPECT_FALSE(shell->is_visible("hud"));
  ASSERT_TRUE(shell->hide("main").ok());
  EXPECT_FALSE(shell->is_visible("main"));
}

TEST_F(WebViewShellTest, AFrameWindowOnAScreenWithoutCompositorKeepsOnlyItsBand) {
  WindowSpec frame = spec("recframe", "Test frame");
  frame.inner_size = LogicalSize{400, 300};
  frame.transparent = true;
  ASSERT_TRUE(shell->create_window(frame).ok());
  // The band lies around the area at (100, 50), 200 x 150, reaching 2 pixels outside its edge and
  // 4 inside. At the left edge that keeps x 98 to 103, so 104 is the first column of the interior.
  // At the bottom edge, y 200, it keeps 196 to 201.
  ASSERT_TRUE(shell->keep_frame_only("recframe", FrameBand{100, 50, 200, 150, 2, 4}).ok());
  ASSERT_TRUE(shell->show("recframe").ok());
  XSync(display, False);
  while (gtk_events_pending())
    gtk_main_iteration();
  ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default())) << "Xvfb runs no compositor";

  Window window = find_window(display, "Test frame");
  ASSERT_NE(window, 0u);
  int count = 0, ordering = 0;
  XRectangle* rectangles = nullptr;
  // The window keeps no shape until its page drew and it came onto the screen.
  ASSERT_TRUE(quenda::testing::eventually([&] {
    while (gtk_events_pending())
      gtk_main_iteration();
    XSync(display, False);
    if (rectangles) XFree(rectangles);
    rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
    return count > 0;
  })) << "never shown";
  // Captures by reference, so it follows rectangles and count when they are read again below. The
  // list must therefore not be freed before the last check that uses it.
  auto kept = [&](int x, int y) { return in_shape(rectangles, count, x, y); };
  EXPECT_TRUE(kept(98, 50)) << "the shadow outside the left edge";
  EXPECT_TRUE(kept(103, 120)) << "the border inside the left edge";
  EXPECT_TRUE(kept(200, 198)) << "the border inside the bottom edge";
  EXPECT_FALSE(kept(104, 120)) << "the recorded interior";
  EXPECT_FALSE(kept(200, 125));
  EXPECT_FALSE(kept(10, 10)) << "the rest of the screen";

  // A band wholly outside the rectangle keeps none of its pixels.
  ASSERT_TRUE(shell->keep_frame_only("recframe", FrameBand{100, 50, 200, 150, 4, 0}).ok());
  if (rectangles) XFree(rectangles);
  // The loop below frees the old list before each new query, so a pointer left in place here would
  // be freed twice.
  rectangles = nullptr;
  // The shell applies the new cut on its own loop.
  EXPECT_TRUE(quenda::testing::eventually(
      [&] {
        while (gtk_events_pending())
          gtk_main_iteration();
        XSync(display, False);
        if (rectangles) XFree(rectangles);
        rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
        // The area's first pixel belonged to the first band, which reached 4 pixels inwards, and
        // not to the second. Its absence therefore tells that the new cut has arrived.
        return !kept(100, 50);
      },
      std::chrono::seconds(5)));
  EXPECT_TRUE(kept(96, 120)) << "outside the left edge";
  EXPECT_TRUE(kept(303, 120)) << "outside the right edge";
  EXPECT_TRUE(kept(200, 203)) << "outside the bottom edge";
  EXPECT_FALSE(kept(100, 50)) << "the area's first pixel";
  EXPECT_FALSE(kept(299, 199)) << "the area's last pixel";
  EXPECT_FALSE(kept(95, 120)) << "beyond the band";
  if (rectangles) XFree(rectangles);
}

TEST_F(WebViewShellTest, PageCallsReachTheHandlerAndRepliesAndEventsReachThePage) {
  std::vector<Invocation> calls;
  std::string reply_seen, event_seen, raw_reply_seen, window_reply_seen;
  // Plays the program's side of the page's script: it answers ping from another thread, refuses
  // raw, and sends the events once the page has shown that it got its reply. The answers that come
  // back are kept as text for the checks after the run.
  shell->set_invoke_handler([&](Invocation call) {
    if (call.name == "ping") {
      // Replies may come from any thread.
      auto responder = call.responder;
      std::thread([responder] { responder->succeed("{\"pong\":[1,\"\\u2028\"]}"); }).detach();
    } else if (call.name == "raw") {
      call.responder->fail("\"no room\"");
    } else if (call.name == "got_reply") {
      reply_seen = call.args_json;
      shell->emit_to("main", "test://unheard", "1");  // not listened to: never arrives
      shell->emit_to("main", "test://event", "{\"k\":\"v\"}");
    } else if (call.name == "saw_event") {
      event_seen = call.args_json;
    } else if (call.name == "raw_reply") {
      raw_reply_seen = call.args_json;
    } else if (call.name == "window_reply") {
      window_reply_seen = call.args_json;
    }
    // The three answers may come in any order, so each call looks whether it was the last one
    // needed. The ping's reply needs no test here, since the event is sent only after it was seen.
    if (!event_seen.empty() && !raw_reply_seen.empty() && !window_reply_seen.empty()) {
      shell->exit(0);
    }
    // Moves the call away, so it has to stay behind the lines that read its name and arguments.
    // The call that ended the run is still recorded, as exit() returns to the handler.
    calls.push_back(std::move(call));
  });
  fail_after_a_minute(*shell);
  WindowSpec main = spec("main", "Test page");
  main.inner_size = LogicalSize{320, 200};
  ASSERT_TRUE(shell->create_window(main).ok());
  ASSERT_EQ(shell->run(), 0) << "the page did not complete the round trip";

  // Gives the first call of that name, or null when there was none. The pointer leads into calls,
  // which no longer grows once the run has ended.
  auto call_named = [&](const std::string& name) {
    auto it = std::find_if(calls.begin(), calls.end(), [&](auto& c) { return c.name == name; });
    return it == calls.end() ? nullptr : &*it;
  };
  auto* ping = call_named("ping");
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(ping->label, "main");
  EXPECT_EQ(ping->args_json, "{\"n\":5}");
  EXPECT_FALSE(ping->raw_body.has_value());
  auto* raw = call_named("raw");
  ASSERT_NE(raw, nullptr);
  ASSERT_TRUE(raw->raw_body.has_value());
  // The page sent the bytes 1, 2 and 250, and 250 is 0xfa, which is not valid UTF-8 by itself. The
  // body must arrive as bytes and not as decoded text.
  EXPECT_EQ(*raw->raw_body, std::string("\x01\x02\xfa", 3));
  // The page wrote X-Width. Header names arrive in lower case, which is how a handler has to look
  // them up.
  EXPECT_EQ(raw->headers["x-width"], "3");
  EXPECT_EQ(raw_reply_seen, "{\"ok\":false,\"value\":\"no room\"}");
  // The page re-serialises what it got, in an order of its own.
  EXPECT_THAT(reply_seen, HasSubstr("\"reply\":1"));
  EXPECT_THAT(reply_seen, HasSubstr("\"ok\":true"));
  // The handler sent the separator U+2028 as a JSON escape. JSON.stringify in the page writes it
  // as the character itself, so it comes back as its three UTF-8 bytes, e2 80 a8.
  EXPECT_THAT(reply_seen, HasSubstr("\"value\":{\"pong\":[1,\"\xe2\x80\xa8\"]}"));
  EXPECT_THAT(window_reply_seen, HasSubstr("\"value\":false"));
  EXPECT_THAT(event_seen, HasSubstr("\"event\":\"test://event\""));
  EXPECT_THAT(event_seen, HasSubstr("\"payload\":{\"k\":\"v\"}"));
}

TEST_F(WebViewShellTest, AnAutoplayPageRunsItsAudioAndItsWindowGoesFullScreen) {
  std::map<std::string, std::string> states;
  shell->set_invoke_handler([&](Invocation call) {
    // Keyed by window, so two reports from the same page would not count as two pages. The run
    // ends when both windows have reported.
    states[call.label] = call.args_json;
    if (states.size() == 2) shell->exit(0);
  });
  fail_after_a_minute(*shell);
  WindowSpec editor = spec("editor", "Test editor");
  editor.url = "media.html";
  editor.inner_size = LogicalSize{320, 200};
  editor.autoplay = true;
  WindowSpec plain = spec("plain", "Test plain");
  plain.url = "media.html";
  plain.inner_size = LogicalSize{320, 200};
  ASSERT_TRUE(shell->create_window(editor).ok());
  ASSERT_TRUE(shell->create_window(plain).ok());
  ASSERT_EQ(shell->run(), 0) << "the pages did not report";
  EXPECT_EQ(states["editor"], "{\"state\":\"running\"}");
  // The same page without autoplay is the counterpart: it shows that the setting makes the audio
  // run, and not the web engine's default.
  EXPECT_EQ(states["plain"], "{\"state\":\"suspended\"}");

  // Without a window manager the asked-for state is written when the window is mapped.
  ASSERT_TRUE(shell->show("editor").ok());
  Window window = find_window(display, "Test editor");
  auto full_screen = [&] {
    auto state = wm_state(display, window);
    return std::find(state.begin(), state.end(), "_NET_WM_STATE_FULLSCREEN") != state.end();
  };
  // At most 100 rounds of 20 ms, about two seconds besides the work itself. The condition is read
  // again after the loop, so running out of rounds fails the expectation.
  for (int i = 0; i < 100 && !full_screen(); ++i) {
    while (gtk_events_pending())
      gtk_main_iteration();
    // Waits until the server has handled what GTK sent, so that the test's own connection can see
    // the property at the next look.
    gdk_display_sync(gdk_display_get_default());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(full_screen());
}

TEST_F(WebViewShellTest, AnEventSentBeforeThePageListensArrivesOnceWhenItDoes) {
  std::vector<std::string> seen;
  shell->set_invoke_handler([&](Invocation call) {
    if (call.name == "saw_event") seen.push_back(call.args_json);
    // The page begins to listen 300 ms after it loaded and calls done at 1500 ms. That leaves
    // about 1.2 seconds in which an event delivered twice, or the older one, would still be seen.
    if (call.name == "done") shell->exit(0);
  });
  fail_after_a_minute(*shell);
  WindowSpec hud = spec("hud", "Late listener");
  hud.url = "late.html";
  ASSERT_TRUE(shell->create_window(hud).ok());
  // Sent while the page is still loading: only the latest of the name is kept.
  shell->emit_to("hud", "test://early", "1");
  shell->emit_to("hud", "test://early", "2");
  ASSERT_EQ(shell->run(), 0) << "the page did not finish";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0], HasSubstr("\"payload\":2"));
}

// Names its own window to the shell, then reports each event it is sent.
constexpr char kWhoPage[] = R"(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
const mine = location.hash.slice(1);
window.__quendaReceive = (m) => m.event && post({type: "invoke", id: 2, cmd: "saw", args: {mine, m}});
post({type: "listen", event: "test://who"});
post({type: "invoke", id: 1, cmd: "me", args: {mine}});
</script></body></html>)";

TEST_F(WebViewShellTest, WindowsShareOneWebProcessAndEachBridgeKeepsItsWindowsLabel) {
  auto web_processes = [] {
    // A set keeps the ids sorted, which std::set_difference needs of both its inputs further down.
    std::set<pid_t> pids;
    for (const auto& entry : quenda::testing::process_tree())
      if (entry.name == "WebKitWebProcess") pids.insert(entry.pid);
    return pids;
  };
  // Earlier tests' shells may leave processes that are still ending.
  const std::set<pid_t> before = web_processes();
  serve_page(*shell, "quenda-who", kWhoPage);
  const std::vector<std::string> labels = {"main", "hud", "launcher", "indicator"};
  std::map<std::string, std::string> named, saw;
  std::set<pid_t> during;
  shell->set_invoke_handler([&](Invocation call) {
    if (call.name == "me") {
      named[call.label] = call.args_json;
      // Waits until every page has named itself. A page asks to listen before it does so, hence
      // each event below finds its listener.
      if (named.size() == labels.size()) {
        for (const auto& label : labels)
          shell->emit_to(label, "test://who", quote_for_test(label));
      }
    } else if (call.name == "saw") {
      saw[call.label] = call.args_json;
      if (saw.size() == labels.size()) {
        // Taken while all the windows still exist, before the run ends and the web processes may
        // go.
        during = web_processes();
        shell->exit(0);
      }
    }
  });
  fail_after_a_minute(*shell);
  for (const auto& label : labels)
    ASSERT_TRUE(shell->create_window(spec(label, "Who " + label)).ok());
  ASSERT_EQ(shell->run(), 0) << "not every page reported";
  for (const auto& label : labels) {
    // The page's own idea of its name, from its address, is compared with the label the shell put
    // on the call. Were the bridges of windows in one process mixed up, the two would differ.
    EXPECT_EQ(named[label], "{\"mine\":\"" + label + "\"}") << "a call is labelled by its window";
    EXPECT_THAT(saw[label], HasSubstr("\"mine\":\"" + label + "\""));
    EXPECT_THAT(saw[label], HasSubstr("\"payload\":\"" + label + "\"")) << "each got its own";
  }
  std::vector<pid_t> started;
  std::set_difference(during.begin(), during.end(), before.begin(), before.end(),
                      std::back_inserter(started));
  EXPECT_EQ(started.size(), 1u) << "one web process for every window";
}

// Names each request of the shell for a frame to the test, and reports a frame only when the test
// sends "test://draw".
constexpr char kDrawWhenToldPage[] = R"(<!doctype html><html><body style="background:#2a6"><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
let asked = 0;
window.__quendaReportFrame = () => post({type: "invoke", id: 2, cmd: "asked", args: {n: ++asked}});
window.__quendaReceive = (m) => m.event && post({type: "painted"});
post({type: "listen", event: "test://draw"});
post({type: "painted"});
post({type: "invoke", id: 1, cmd: "loaded", args: {}});
</script></body></html>)";

// Mapped and at least partly within the root window.
bool lies_on_screen(Display* display, Window window) {
  XWindowAttributes attributes;
  // IsViewable also asks that every ancestor is mapped, which matters once a window manager has
  // put the window into a frame.
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return false;
  XWindowAttributes root;
  XGetWindowAttributes(display, attributes.root, &root);
  int x = 0, y = 0;
  Window child;
  // Turns the window's top left corner into root coordinates. The position in its attributes is
  // relative to its parent, which may be a window manager's frame.
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
  // A window 200 wide at x -200 ends at 0 and is off the screen, while at -199 one column of it is
  // on. At the right and bottom a window is off from x or y equal to the root's size.
  return x + attributes.width > 0 && y + attributes.height > 0 && x < root.width && y < root.height;
}

// Each showing waits for a new frame: a window drawn ahead, whose page drew its first frame off the
// screen, and one unmapped while hidden, which must not come back mapped where it was last shown.
TEST_F(WebViewShellTest, AWindowComesOnTheScreenOnlyOnceItsPageDrewAfterTheShow) {
  serve_page(*shell, "quenda-draw", kDrawWhenToldPage);
  std::map<std::string, bool> loaded;
  std::map<std::string, int> asked;
  // Counts the shell's requests for a frame by window. The page answers none of them by itself, so
  // the test alone decides when a frame is reported.
  shell->set_invoke_handler([&](Invocation call) {
    if (call.name == "loaded") loaded[call.label] = true;
    if (call.name == "asked") ++asked[call.label];
  });
  struct Kind {
    const char* label;
    const char* title;
    bool paint_ahead;
  };
  // The two ways a window can wait: one drawn ahead, which already reported a frame, and one that
  // is unmapped while hidden. Both must wait for a new frame at each showing.
  const Kind kinds[] = {{"hud", "Drawn ahead when told", true},
                        {"recbar", "Drawn when told", false}};
  for (const Kind& kind : kinds) {
    WindowSpec made = spec(kind.label, kind.title);
    made.inner_size = LogicalSize{200, 100};
    made.paint_ahead = kind.paint_ahead;
    made.focus_when_shown = false;
    ASSERT_TRUE(shell->create_window(made).ok());
  }
  auto pump = [] {
    while (gtk_events_pending())
      gtk_main_iteration();
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.label);
    Window window = 0;
    ASSERT_TRUE(quenda::testing::eventually([&] {
      pump();
      window = find_window(display, kind.title);
      return window != 0 && loaded[kind.label];
    })) << "the page did not load";
    auto on_screen = [&] {
      pump();
      XSync(display, False);
      return lies_on_screen(display, window);
    };
    // A place well within the screen, so that being off it later is due to the shell holding the
    // window back and not to its position.
    ASSERT_TRUE(shell->move(kind.label, 50, 60).ok());
    // The second round matters as much as the first: by then the page has drawn before, and that
    // old frame must not count for the new showing.
    for (int showing = 1; showing <= 2; ++showing) {
      ASSERT_TRUE(shell->show(kind.label).ok());
      ASSERT_TRUE(quenda::testing::eventually([&] {
        pump();
        // Exactly one request for each showing: a second request for the same one would take the
        // count past it, and the wait would fail.
        return asked[kind.label] == showing;
      })) << "the shell did not ask for a frame at showing "
          << showing;
      // At this point the request has reached the page and no frame was reported since, so a
      // window on the screen would have come too early.
      EXPECT_FALSE(on_screen()) << "on the screen before its page drew, at showing " << showing;
      shell->emit_to(kind.label, "test://draw", "null");
      EXPECT_TRUE(quenda::testing::eventually(on_screen)) << "not shown at showing " << showing;
      ASSERT_TRUE(shell->hide(kind.label).ok());
      // Waits until the window has really left the screen, since otherwise the next round could
      // find it there from this showing.
      EXPECT_TRUE(quenda::testing::eventually([&] { return !on_screen(); }));
    }
  }
}

// Has its hooks only once the test sends "test://start", well after it loaded, and then reports
// its first frame; says when it is told that its window is hidden.
constexpr char kLateHooksPage[] = R"(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
window.__quendaReceive = (m) => {
  if (m.event !== "test://start") return;
  window.__quendaHidden = () => post({type: "invoke", id: 3, cmd: "hidden", args: {}});
  post({type: "painted"});
};
post({type: "listen", event: "test://start"});
post({type: "invoke", id: 1, cmd: "loaded", args: {}});
</script></body></html>)";

TEST_F(WebViewShellTest, AHiddenWindowsPageIsToldSoOnceItHasReportedAFrame) {
  serve_page(*shell, "quenda-late-hooks", kLateHooksPage);
  bool loaded = false;
  bool told = false;
  shell->set_invoke_handler([&](Invocation call) {
    // Keeps the flag set once it is true, because further calls of other names follow.
    loaded = loaded || call.name == "loaded";
    told = told || call.name == "hidden";
  });
  // This window is never shown in the test. Its page has no hook for being hidden while it loads,
  // so word sent at that time would be lost, and the shell has to tell it after the first reported
  // frame.
  WindowSpec waiting = spec("indicator", "Hooks late");
  waiting.inner_size = LogicalSize{44, 44};
  waiting.paint_ahead = true;
  waiting.focus_when_shown = false;
  ASSERT_TRUE(shell->create_window(waiting).ok());
  auto pump = [] {
    while (gtk_events_pending())
      gtk_main_iteration();
  };
  ASSERT_TRUE(quenda::testing::eventually([&] {
    pump();
    return loaded;
  })) << "the page did not load";
  shell->emit_to("indicator", "test://start", "null");
  EXPECT_TRUE(quenda::testing::eventually([&] {
    pump();
    return told;
  })) << "the page of a hidden window was never told it is hidden";
}

// A transparent page with a red box at (20, 20), 80 × 40, that it takes away on "test://clear";
// it says "drawn" and "cleared" once a frame with and without the box has been drawn.
constexpr char kTakenAwayPage[] = R"(<!doctype html><html><body style="margin:0;background:none">
<div id="box" style="position:absolute;left:20px;top:20px;width:80px;height:40px;background:#f00"></div>
<script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
const after = (cmd) => requestAnimationFrame(() => requestAnimationFrame(() =>
  post({type: "invoke", id: 2, cmd, args: {}})));
window.__quendaReceive = (m) => {
  if (!m.event) return;
  document.getElementById("box").remove();
  after("cleared");
};
post({type: "listen", event: "test://clear"});
post({type: "painted"});
after("drawn");
</script></body></html>)";

// The screen's pixel at a point of a window, as 0xRRGGBB.
unsigned long screen_pixel(Display* display, Window window, int x, int y) {
  Window child;
  int root_x = 0, root_y = 0;
  // Takes the pixel from the root window, so the answer is what can be seen at that place,
  // whichever window lies on top, and not what the given window has drawn.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y,
                        &child);
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), root_x, root_y, 1, 1, AllPlanes, ZPixmap);
  // A failed read gives 0, which is also black, so a caller should look for another colour. The
  // point must lie on the screen: the X server answers a rectangle beyond the root's bounds with
  // an error.
  if (!image) return 0;
  // At depth 24 a pixel usually takes 32 bits. The mask drops the byte that carries no colour, so
  // that values can be compared with 0xRRGGBB.
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

TEST_F(WebViewShellTest, WhatAPageStopsDrawingLeavesNothingBehindWhereItIsTransparent) {
  serve_page(*shell, "quenda-gone", kTakenAwayPage);
  bool drawn = false, cleared = false;
  shell->set_invoke_handler([&](Invocation call) {
    if (call.name == "drawn") drawn = true;
    if (call.name == "cleared") cleared = true;
  });
  WindowSpec box = spec("hud", "Taken away");
  box.inner_size = LogicalSize{200, 100};
  box.focus_when_shown = false;
  ASSERT_TRUE(shell->create_window(box).ok());
  ASSERT_TRUE(shell->show("hud").ok());
  Window window = 0;
  auto box_red = [&] {
    while (gtk_events_pending())
      gtk_main_iteration();
    XSync(display, False);
    // Looks for the window until it is found and keeps it from then on, so later rounds ask the
    // server only about its state and pixel.
    window = window ? window : find_window(display, "Taken away");
    // The box covers x 20 to 99 and y 20 to 59 of the window, so (60, 40) is its middle. The
    // window is checked first, so that no pixel is read for one that is not shown yet.
    return window && lies_on_screen(display, window) &&
           screen_pixel(display, window, 60, 40) == 0xFF0000;
  };
  // Needs both the page's word that the frame was drawn and the red pixel on the screen. Without
  // this, the later absence of red would prove nothing.
  ASSERT_TRUE(quenda::testing::eventually([&] { return box_red() && drawn; }))
      << "the box was never on the screen";
  shell->emit_to("hud", "test://clear", "null");
  ASSERT_TRUE(quenda::testing::eventually([&] {
    // Called for its pumping of GTK's events. Its answer does not matter until the page has said
    // that it drew without the box.
    box_red();
    return cleared;
  })) << "the page did not draw again";
  EXPECT_TRUE(quenda::testing::eventually([&] { return !box_red(); }))
      << "the box's pixels stayed on the screen";
}

// Asks its window for a rounded shape around a pill 100 × 40 at (10, 5), then says so.
constexpr char kShapePage[] = R"(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
window.__quendaReceive = (m) => post({type: "invoke", id: 2, cmd: "shaped", args: m});
post({type: "window", id: 1, op: "shape", x: 10, y: 5, width: 100, height: 40, radius: 20});
</script></body></html>)";

TEST_F(WebViewShellTest, ARoundedPageOnAScreenWithoutCompositorKeepsOnlyItsRoundedRectangle) {
  serve_page(*shell, "quenda-shape", kShapePage);
  // The page makes a single call, once its shape request was answered, so the first call can end
  // the run whatever its name.
  shell->set_invoke_handler([&](Invocation) { shell->exit(0); });
  fail_after_a_minute(*shell);
  WindowSpec bar = spec("recbar", "Rounded bar");
  bar.inner_size = LogicalSize{340, 60};
  ASSERT_TRUE(shell->create_window(bar).ok());
  ASSERT_TRUE(shell->show("recbar").ok());
  ASSERT_EQ(shell->run(), 0) << "the page did not ask";
  Window window = find_window(display, "Rounded bar");
  ASSERT_NE(window, 0u);
  int count = 0, ordering = 0;
  XRectangle* rectangles = nullptr;
  // The shell's own connection to the X server sends the shape when its loop runs next.
  for (int i = 0; i < 100 && count <= 1; ++i) {
    if (rectangles) XFree(rectangles);
    while (gtk_events_pending())
      gtk_main_iteration();
    gdk_display_sync(gdk_display_get_default());
    rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
    if (count <= 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto kept = [&](int x, int y) { return in_shape(rectangles, count, x, y); };
  // The pill covers x 10 to 109 and y 5 to 44. With a radius of 20, half its height, the top
  // edge's straight part begins at x 30 and the left edge is reached only near y 25. That is where
  // the points below lie.
  EXPECT_FALSE(kept(10, 5)) << "the top left corner is cut";
  EXPECT_FALSE(kept(109, 44)) << "the bottom right corner is cut";
  EXPECT_TRUE(kept(30, 5)) << "the top edge where the corner ends";
  EXPECT_TRUE(kept(10, 25)) << "the left edge's middle";
  EXPECT_TRUE(kept(60, 25)) << "the middle";
  EXPECT_FALSE(kept(200, 25)) << "beside the pill";
  if (rectangles) XFree(rectangles);
}

// A green page that reports a frame at each request of the shell, and says once it drew one.
constexpr char kGreenPage[] = R"(<!doctype html><html><body style="background:#0f0"><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
window.__quendaReceive = () => {};
window.__quendaReportFrame = () => requestAnimationFrame(() => post({type: "painted"}));
post({type: "painted"});
requestAnimationFrame(() => requestAnimationFrame(() =>
  post({type: "invoke", id: 1, cmd: "drawn", args: {}})));
</script></body></html>)";

// The window of that title the window manager manages (it puts each in a frame of its own).
Window managed_window(Display* display, const std::string& title) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  Window found = 0;
  // Reads the window manager's own list of clients on the root window. The root's children would
  // be the frames, which need not carry the client's title. The result is 0 while the window is
  // not yet managed.
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    auto* windows = reinterpret_cast<Window*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display, windows[i], &name) && name) {
        if (title == name) found = windows[i];
        XFree(name);
      }
    }
    XFree(data);
  }
  return found;
}

// How many of the screen's pixels are not of that colour (0xRRGGBB).
std::size_t pixels_not_of(Display* display, unsigned long colour) {
  XWindowAttributes root;
  XGetWindowAttributes(display, DefaultRootWindow(display), &root);
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, root.width, root.height,
                            AllPlanes, ZPixmap);
  // A failed read counts every pixel as different, so an expectation of 0 fails instead of passing
  // on no evidence.
  if (!image) return root.width * root.height;
  std::size_t others = 0;
  for (int y = 0; y < root.height; ++y) {
    for (int x = 0; x < root.width; ++x)
      others += (XGetPixel(image, x, y) & 0xFFFFFF) != colour;
  }
  XDestroyImage(image);
  return others;
}

// Under openbox, which takes a window mapped off the screen to the screen's corner and keeps part
// of one moved off it on the screen. GTK opens one display per process, this server's: each test
// runs alone in its process, as CTest runs each.
class WebViewShellUnderAWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // The display GTK opened first stays its default, so a shell made here would appear on that
    // one and not on this test's server. TearDown still runs after the skip and finds nothing to
    // undo.
    if (gdk_display_get_default()) GTEST_SKIP() << "GTK has opened another display already";
    // Width, height and depth. The depth of 24 gives 8 bits to each colour, which the comparisons
    // with 0xRRGGBB rely on.
    server.emplace("1280x720x24");
    manager = server->start_window_manager();
    // Has to be set before the shell is made, since that is when GTK opens its display. The window
    // manager runs by then, so it manages the shell's windows from the first one on.
    setenv("DISPLAY", server->display().c_str(), 1);
    auto made = make_webview_shell();
    ASSERT_TRUE(made.ok()) << made.error().text();
    shell = std::move(made.value());
    serve_page(*shell, "quenda-green", kGreenPage);
  }
  void TearDown() override {
    // The windows go while the window manager and the server still run. The server is a member and
    // ends after TearDown, when nothing here is connected to it any more.
    shell.reset();
    if (display) XCloseDisplay(display);
    if (manager) quenda::testing::stop(manager);
  }

  // A connection of the test's own, opened once the shell's windows exist.
  void open_display() {
    display = XOpenDisplay(server->display().c_str());
    // A failed ASSERT leaves only this method, so the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_NE(display, nullptr);
  }
  // Runs GTK's pending work and waits until both connections have reached the server.
  void pump() {
    while (gtk_events_pending())
      gtk_main_iteration();
    gdk_display_sync(gdk_display_get_default());
    XSync(display, False);
  }
  template <typename Condition>
  bool eventually_pumped(Condition condition) {
    // These tests do not call run(), so GTK does its work only when pumped. Each look at the
    // condition is preceded by a pump, which uses the test's own connection: open_display() must
    // have been called.
    return quenda::testing::eventually([&] {
      pump();
      return condition();
    });
  }
  // Moves the window to (x, y) and shows it; whether the screen then shows `colour` at `probe`.
  bool shown_at(const std::string& label, int x, int y, int probe_x, int probe_y,
                unsigned long colour) {
    if (!shell->move(label, x, y).ok() || !shell->show(label).ok()) return false;
    return eventually_pumped([&] {
      return screen_pixel(display, DefaultRootWindow(display), probe_x, probe_y) == colour;
    });
  }

  std::optional<quenda::testing::TestXServer> server;
  pid_t manager = 0;
  std::unique_ptr<WebViewShell> shell;
  Display* display = nullptr;
};

TEST_F(WebViewShellUnderAWindowManager, AWindowPaintedAheadIsNotSeenUntilShownNorOnceHidden) {
  // The same colour as the root is painted with below. The page is green, so any pixel of the
  // window on the screen is counted as different from it.
  constexpr unsigned long kBackground = 0x3060C0;
  ASSERT_EQ(server->run({"xsetroot", "-solid", "#3060c0"}), 0);
  bool drawn = false;
  shell->set_invoke_handler([&](Invocation call) { drawn = drawn || call.name == "drawn"; });
  WindowSpec toast = overlay_spec("hud", "Painted ahead");
  ASSERT_TRUE(shell->create_window(toast).ok());
  ASSERT_NO_FATAL_FAILURE(open_display());
  auto viewable = [&](Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
  };
  Window window = 0;
  // Waits until the window is mapped, managed and drawn. Only then does an untouched screen show
  // that it is kept out of sight, and not merely that it does not exist yet.
  ASSERT_TRUE(eventually_pumped([&] {
    window = window ? window : managed_window(display, "Painted ahead");
    return window && viewable(window) && drawn;
  })) << "the window was not managed and drawn";
  pump();
  EXPECT_EQ(pixels_not_of(display, kBackground), 0u) << "seen while it waits to be shown";

  // At (600, 300) the window covers x 600 to 799 and y 300 to 399, so (700, 350) is its middle.
  EXPECT_TRUE(shown_at("hud", 600, 300, 700, 350, 0x00FF00)) << "not shown where it was moved";
  // Counts 20000 pixels exactly, so a border or title bar added by the window manager would fail
  // this as much as a remainder elsewhere.
  EXPECT_EQ(pixels_not_of(display, kBackground), 200u * 100u) << "only the window is seen";

  ASSERT_TRUE(shell->hide("hud").ok());
  EXPECT_TRUE(eventually_pumped([&] { return pixels_not_of(display, kBackground) == 0; }))
      << "still seen once hidden";
}

// A green page that asks its window for a pill 100 × 40 at (10, 5) while it waits, and once its
// shape is set draws again and says so.
constexpr char kGreenPillPage[] = R"(<!doctype html><html><body style="background:#0f0"><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
window.__quendaReceive = (m) => {
  if (m.reply !== 1) return;
  document.body.style.background = "#0e0";
  requestAnimationFrame(() => requestAnimationFrame(() =>
    post({type: "invoke", id: 2, cmd: "shaped", args: {}})));
};
window.__quendaReportFrame = () => requestAnimationFrame(() => post({type: "painted"}));
post({type: "painted"});
post({type: "window", id: 1, op: "shape", x: 10, y: 5, width: 100, height: 40, radius: 20});
</script></body></html>)";

// GTK writes a shape it is given to the X window some time later: given while the window waits,
// it would show the pill at the screen's corner, where the window manager keeps waiting windows.
TEST_F(WebViewShellUnderAWindowManager, AShapedWindowPaintedAheadIsNotSeenUntilShown) {
  constexpr unsigned long kBackground = 0x3060C0;
  ASSERT_EQ(server->run({"xsetroot", "-solid", "#3060c0"}), 0);
  // Replaces the fixture's green page for the window created below.
  serve_page(*shell, "quenda-pill", kGreenPillPage);
  bool shaped = false;
  shell->set_invoke_handler([&](Invocation call) { shaped = shaped || call.name == "shaped"; });
  WindowSpec bar = overlay_spec("recbar", "Pill painted ahead");
  ASSERT_TRUE(shell->create_window(bar).ok());
  ASSERT_NO_FATAL_FAILURE(open_display());
  // The page says this after its shape request was answered and it drew again in another green, so
  // the shape had its chance to show the window too early.
  ASSERT_TRUE(eventually_pumped([&] { return shaped; })) << "the page was not shaped";
  pump();
  EXPECT_EQ(pixels_not_of(display, kBackground), 0u) << "seen while it waits to be shown";
  // Sized again as it is about to be shown, as the recording bar is.
  ASSERT_TRUE(shell->resize("recbar", 220, 110).ok());
  pump();
  EXPECT_EQ(pixels_not_of(display, kBackground), 0u) << "seen once sized again";

  // The green is the one set after the shape's reply. The pill lies at (10, 5) in the window, so
  // on the screen it covers x 610 to 709 and y 305 to 344, and the probe is its middle.
  EXPECT_TRUE(shown_at("recbar", 600, 300, 660, 325, 0x00EE00))
      << "its pill not shown where it was moved";
  // The window's own first pixel lies outside the pill, so the background must show through there
  // although the window covers the place.
  EXPECT_EQ(screen_pixel(display, DefaultRootWindow(display), 600, 300), kBackground)
      << "more than its pill is seen";
}

// Whether the keyboard focus is in that window or one of its children.
bool holds_focus(Display* display, Window window) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // A toolkit may give the focus to a child of its top-level window, so the search climbs from the
  // focused window to the root. It ends at once when nothing has the focus or when the focus
  // follows the pointer.
  while (focus && focus != PointerRoot && focus != DefaultRootWindow(display)) {
    if (focus == window) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
    // The call allocates the list of children even though only the parent is wanted here.
    if (children) XFree(children);
    focus = parent;
  }
  return false;
}

// A window drawn ahead waits mapped off the screen: it must neither keep the focus it had when
// shown, nor be given it by the window manager while another window comes and goes.
TEST_F(WebViewShellUnderAWindowManager, AWindowThatWaitsNeitherKeepsNorIsGivenTheFocus) {
  int drawn = 0;
  shell->set_invoke_handler([&](Invocation call) { drawn += call.name == "drawn"; });
  WindowSpec main = spec("main", "The main window");
  main.inner_size = LogicalSize{400, 300};
  main.visible = true;
  ASSERT_TRUE(shell->create_window(main).ok());
  WindowSpec other = spec("other", "Another window");
  other.inner_size = LogicalSize{300, 200};
  ASSERT_TRUE(shell->create_window(other).ok());
  WindowSpec waiting = overlay_spec("launcher", "Drawn ahead");
  // Set back to true after overlay_spec() cleared it: the test is about a window that does take
  // the focus when shown.
  waiting.focus_when_shown = true;
  ASSERT_TRUE(shell->create_window(waiting).ok());
  ASSERT_NO_FATAL_FAILURE(open_display());
  Window main_window = 0, ahead = 0;
  ASSERT_TRUE(eventually_pumped([&] {
    main_window = main_window ? main_window : managed_window(display, "The main window");
    ahead = ahead ? ahead : managed_window(display, "Drawn ahead");
    // Two drawn pages are enough, since the third window is neither visible nor painted ahead and
    // need not draw before it is shown.
    return main_window && ahead && drawn >= 2;
  })) << "the windows were not managed and drawn";
  // Gives the main window the focus first, so that there is one for the focus to go back to when
  // the others are hidden.
  ASSERT_TRUE(shell->focus("main").ok());
  ASSERT_TRUE(eventually_pumped([&] { return holds_focus(display, main_window); }))
      << "the main window never had the focus";

  ASSERT_TRUE(shell->show("launcher").ok());
  ASSERT_TRUE(shell->focus("launcher").ok());
  ASSERT_TRUE(eventually_pumped([&] { return holds_focus(display, ahead); }))
      << "the shown window never had the focus";
  ASSERT_TRUE(shell->hide("launcher").ok());
  EXPECT_TRUE(eventually_pumped([&] { return holds_focus(display, main_window); }))
      << "the focus did not go back to the window that had it";
  EXPECT_FALSE(holds_focus(display, ahead)) << "kept while it waits";

  // Another window comes and goes: the focus falls back to the main window, not the waiting one.
  ASSERT_TRUE(shell->show("other").ok());
  ASSERT_TRUE(shell->focus("other").ok());
  Window other_window = 0;
  // The other window must really hold the focus before it is hidden, or the window manager would
  // have no focus to pass on and the check below would be empty.
  ASSERT_TRUE(eventually_pumped([&] {
    other_window = other_window ? other_window : managed_window(display, "Another window");
    return other_window && holds_focus(display, other_window);
  })) << "the other window never had the focus";
  ASSERT_TRUE(shell->hide("other").ok());
  EXPECT_TRUE(eventually_pumped([&] { return holds_focus(display, main_window); }))
      << "the focus did not fall back to the main window";
  EXPECT_FALSE(holds_focus(display, ahead)) << "given while it waits";
}

TEST(RoundedRows, CoverTheRectangleButItsCorners) {
  // A rectangle of 8 x 6 with a radius of 3: the corners take columns 0 to 2 and 5 to 7 of the
  // first and last three rows. So (3, 0) is the first pixel past the top left corner, and (7, 2)
  // the right end of the last row that corner touches.
  auto rows = linux_impl::rounded_rows(0, 0, 8, 6, 3);
  auto covered = [&](int x, int y) {
    return std::any_of(rows.begin(), rows.end(), [&](const cairo_rectangle_int_t& r) {
      return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    });
  };
  EXPECT_FALSE(covered(0, 0));
  EXPECT_FALSE(covered(7, 5));
  EXPECT_TRUE(covered(3, 0));
  EXPECT_TRUE(covered(0, 3));
  EXPECT_TRUE(covered(7, 2));
  EXPECT_TRUE(linux_impl::rounded_rows(0, 0, 0, 6, 3).empty());
  // A radius larger than half the height makes a pill, not a crossing.
  for (const auto& r : linux_impl::rounded_rows(0, 0, 10, 4, 50))
    EXPECT_GE(r.width, 0);
}

// What the timer in close_chooser() works on, passed through its untyped pointer. The flag tells a
// chooser that was closed from one that never came up.
struct ChooserWatch {
  Display* display;
  const char* title;
  bool seen = false;
};

// Opens the page, closes the chooser titled `title` the way a window manager closes a window once
// it is up, and returns the page's "picked" call; empty when the chooser never showed.
std::string close_chooser(WebViewShell& shell, Display* display, const char* page,
                          const char* title) {
  std::string answer;
  shell.set_invoke_handler([&](Invocation call) {
    if (call.name != "picked") return;
    answer = call.args_json;
    shell.exit(0);
  });
  ChooserWatch watch{display, title};
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto& w = *static_cast<ChooserWatch*>(data);
        // Looked for every 100 ms. No window manager runs here, so the chooser is a direct child
        // of the root and find_window() can see it.
        Window chooser = find_window(w.display, w.title);
        if (!chooser) return G_SOURCE_CONTINUE;
        w.seen = true;
        // The message a window manager sends for a click on the close button: the protocol's atom
        // in the first value and a time in the second. The program is asked to close the window,
        // so the chooser ends as a cancelled dialog and not as a killed window.
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = chooser;
        close.xclient.message_type = XInternAtom(w.display, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] =
            static_cast<long>(XInternAtom(w.display, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(w.display, chooser, False, NoEventMask, &close);
        // Nothing else in this callback makes Xlib send its buffer, so without the flush the event
        // could wait in it.
        XFlush(w.display);
        return G_SOURCE_REMOVE;
      },
      &watch);
  fail_after_a_minute(shell);
  WindowSpec main = spec("main", "Chooser parent");
  main.url = std::string(page) + "#main";
  main.visible = true;
  // A window that failed, a run that timed out and a chooser never seen all give an empty answer,
  // on which the callers' checks for a reply fail.
  if (!shell.create_window(main).ok() || shell.run() != 0 || !watch.seen) return {};
  return answer;
}

TEST_F(WebViewShellTest, TheFolderChooserShowsItsTitleAndAnswersNothingWhenClosed) {
  std::string answer = close_chooser(*shell, display, "pick.html", "Choose the clips folder");
  EXPECT_THAT(answer, HasSubstr("\"reply\":1"));
  // Closing the chooser is an answer of its own: the page's request gets a null value and is not
  // left waiting.
  EXPECT_THAT(answer, HasSubstr("\"value\":null"));
}

TEST_F(WebViewShellTest, TheFileChooserShowsItsTitleAndAnswersNothingWhenClosed) {
  std::string answer = close_chooser(*shell, display, "pick-files.html", "Add reply sounds");
  EXPECT_THAT(answer, HasSubstr("\"reply\":1"));
  EXPECT_THAT(answer, HasSubstr("\"value\":null"));
}

TEST(FileChooserFilter, MatchesTheExtensionsInAnyCase) {
  GtkFileFilter* filter = gtk_file_filter_new();
  // A new filter has a floating reference. Sinking it makes the reference this test's own, to be
  // released by the unref at the end.
  g_object_ref_sink(filter);
  for (const char* extension : {"mp3", "wav", "m4a"})
    gtk_file_filter_add_pattern(filter, linux_impl::any_case_glob(extension).c_str());
  auto matches = [filter](const char* name) {
    GtkFileFilterInfo info{};
    // Tells GTK which fields of the structure are filled in. The patterns are matched against the
    // display name, so no file needs to exist.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info) != FALSE;
  };
  for (const char* name : {"Intro.MP3", "b.wav", "c.Wav", "d.M4A"})
    EXPECT_TRUE(matches(name)) << name;
  // The near misses: another extension, a name without a dot, the extension in the middle, and one
  // that is a character short.
  for (const char* name : {"notes.txt", "mp3", "x.mp3.txt", "x.m4"})
    EXPECT_FALSE(matches(name)) << name;
  // Letters become a pair of cases and the digit stays as it is. An opening bracket would begin a
  // character class in a glob, so it is put into a class of its own to stand for itself.
  EXPECT_EQ(linux_impl::any_case_glob("m[3"), "*.[mM][[]3");
  g_object_unref(filter);
}

TEST_F(WebViewShellTest, PagesLoadNothingFromOutsideTheAppsSchemes) {
  // A listener on loopback: any request the page got out would connect to it.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the system picks a free one, and getsockname() below reads which it
  // was for the page's addresses.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  auto shell_made = make_webview_shell();
  ASSERT_TRUE(shell_made.ok());
  auto& outside = *shell_made;
  // Tries two ways out, a picture and a fetch, as these fall under separate rules in a web engine.
  // The fetch's outcome is reported by the page, and the listener covers both.
  std::string page = R"(<!doctype html><html><body><img src=")" + origin +
                     R"(/a.png"><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
fetch(")" + origin + R"(/x").then(() => "loaded", () => "blocked")
  .then((outcome) => post({type: "invoke", id: 1, cmd: "outcome", args: {outcome}}));
</script></body></html>)";
  serve_page(*outside, "quenda-outside", page);
  std::string outcome;
  outside->set_invoke_handler([&](Invocation call) {
    outcome = call.args_json;
    outside->exit(0);
  });
  fail_after_a_minute(*outside);
  ASSERT_TRUE(outside->create_window(spec("main", "Outside")).ok());
  EXPECT_EQ(outside->run(), 0);
  EXPECT_EQ(outcome, "{\"outcome\":\"blocked\"}");
  // The listener does not block, so with no connection waiting this returns -1 at once. A
  // connection the page had opened would give a descriptor of 0 or more.
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "nothing connected";
  ::close(listener);
}

// A 2 x 1 BMP, 24 bits per pixel, as the frozen pictures are served.
std::string tiny_bmp() {
  const unsigned char bytes[] = {'B', 'M', 62, 0, 0, 0, 0,   0, 0, 0, 54,  0, 0,  0, 40, 0,
                                 0,   0,   2,  0, 0, 0, 1,   0, 0, 0, 1,   0, 24, 0, 0,  0,
                                 0,   0,   8,  0, 0, 0, 0,   0, 0, 0, 0,   0, 0,  0, 0,  0,
                                 0,   0,   0,  0, 0, 0, 255, 0, 0, 0, 255, 0, 0,  0};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TEST_F(WebViewShellTest, APageLoadsAPictureOfAnotherSchemeByItsUrl) {
  std::string page = R"(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
const img = new Image();
img.onload = () => fetch("quenda://localhost/favicon.ico").then((r) => r.status, () => "refused")
  .then((missing) => post({type: "invoke", id: 1, cmd: "loaded",
                           args: {width: img.naturalWidth, missing}}));
img.onerror = () => post({type: "invoke", id: 1, cmd: "failed", args: {}});
img.src = "quenda://localhost/frame?t=17";
</script></body></html>)";
  auto made = make_webview_shell();
  ASSERT_TRUE(made.ok());
  auto& pictures = *made;
  serve_page(*pictures, "quenda-pictures", page);
  std::vector<std::string> asked;
  pictures->register_scheme("quenda", [&](const SchemeRequest& request) {
    asked.push_back(request.path + "?" + request.query);
    SchemeResponse response;
    if (request.path == "/frame") {
      response.content_type = "image/bmp";
      // The page comes from another scheme and thus another origin. The header lets it read the
      // answer, while the 404 below is sent without one.
      response.headers = {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};
      response.body = tiny_bmp();
    } else {
      response.status = 404;
      response.content_type.clear();
    }
    return response;
  });
  std::string outcome;
  pictures->set_invoke_handler([&](Invocation call) {
    outcome = call.name + " " + call.args_json;
    pictures->exit(0);
  });
  fail_after_a_minute(*pictures);
  ASSERT_TRUE(pictures->create_window(spec("main", "Pictures")).ok());
  ASSERT_EQ(pictures->run(), 0);
  // A 404 carries no headers, so a page of another origin cannot read it at all.
  EXPECT_EQ(outcome, "loaded {\"width\":2,\"missing\":\"refused\"}");
  // The order is fixed, as the page fetches the icon only after its picture has loaded. A request
  // without a query leaves the bare question mark that the handler above adds.
  EXPECT_THAT(asked, ::testing::ElementsAre("/frame?t=17", "/favicon.ico?"));
}

// One request to a loopback HTTP server, answered with Connection: close: the status and body.
struct HttpAnswer {
  int status = 0;
  std::string body;
};

std::size_t open_descriptors() {
  std::size_t count = 0;
  // The descriptor that reads this folder is itself among the entries. It is counted in every
  // reading, so it drops out when two counts are compared.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

HttpAnswer http_request(int port, const std::string& request) {
  HttpAnswer answer;
  int connection = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Without a connection the answer keeps status 0, which no check for an HTTP status takes for a
  // success.
  if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(connection);
    return answer;
  }
  // A server that never ends its answer fails the request instead of holding the test.
  const timeval limit{20, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::send(connection, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[65536];
  // Reads until the server closes the connection, which is why the requests ask for Connection:
  // close. A timeout gives -1 and ends the loop as well, with what came so far.
  for (ssize_t got; (got = ::recv(connection, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<std::size_t>(got));
  ::close(connection);
  std::sscanf(reply.c_str(), "HTTP/1.1 %d", &answer.status);
  // The body begins after the blank line, whose four characters are skipped. It is kept as it
  // came, without undoing any transfer coding.
  if (auto end = reply.find("\r\n\r\n"); end != std::string::npos)
    answer.body = reply.substr(end + 4);
  return answer;
}

TEST_F(WebViewShellTest, AMediaSchemesFilesPlayFromItsLoopbackAddressAndNothingElseIsServed) {
  testing::TemporaryFolder folder;
  // The space and the number sign have to be escaped in an address. Unescaped, the sign would
  // begin a fragment and cut the name short.
  const std::string clip = (folder / "clip #1.mp4").string();
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=160x90:rate=30 "
                         "-t 2 -c:v libx264 -pix_fmt yuv420p '" +
                         clip + "'")
                            .c_str()),
            0);
  // More than one piece of the server's reads, at an offset.
  std::string big(700000, '\0');
  // The pattern repeats after 251 bytes, a prime, so it does not line up with reads of a power of
  // two. Pieces swapped, repeated or shifted would give other bytes.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7 % 251);
  const std::string big_file = (folder / "big.bin").string();
  // Three other bytes come first, so the region served as /big begins at offset 3. A server that
  // ignored the offset would send them along. The stream is a temporary and closes the file at the
  // end of the statement.
  std::ofstream(big_file, std::ios::binary) << "xyz" << big;

  std::string page = R"(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.quenda.postMessage(JSON.stringify(m));
const base = (window.__quendaMedia || {})["quenda-clip://localhost/"] || "";
const video = document.createElement("video");
video.muted = true;
video.onloadeddata = () => post({type: "invoke", id: 1, cmd: "played", args: {base, duration: Math.round(video.duration)}});
video.onerror = () => post({type: "invoke", id: 1, cmd: "failed", args: {base, code: video.error.code}});
video.src = base + encodeURIComponent()" +
                     linux_impl::quote_for_script(clip) + R"();
</script></body></html>)";
  auto made = make_webview_shell();
  ASSERT_TRUE(made.ok());
  auto& media = *made;
  serve_page(*media, "quenda-player", page);
  std::vector<std::string> asked;
  media->register_media_scheme("quenda-clip", [&](const SchemeRequest& request) {
    asked.push_back(request.method + " " + request.path);
    SchemeResponse response;
    // The clip's path is absolute and is escaped whole, slashes included, so the decoded request
    // path is a slash followed by the full path, with two slashes at its start.
    if (request.path == "/" + clip) {
      response.content_type = "video/mp4";
      response.file = FileRegion{clip, 0, std::filesystem::file_size(clip)};
    } else if (request.path == "/big") {
      response.file = FileRegion{big_file, 3, big.size()};
    } else if (request.path == "/text") {
      response.content_type = "text/plain";
      response.body = "hello";
    } else {
      response.status = 404;
    }
    return response;
  });
  std::string outcome;
  std::map<std::string, HttpAnswer> answers;
  std::thread asking;
  int whole_answers = 0;
  long descriptors_added = 0;
  media->set_invoke_handler([&](Invocation call) {
    outcome = call.name + " " + call.args_json;
    // Cuts the address of the media server out of the page's report, up to the closing quote. It
    // is empty when the page was given no address, and then the run ends without any requests.
    const std::string base = [&] {
      auto at = call.args_json.find("http://127.0.0.1:");
      return at == std::string::npos ? std::string()
                                     : call.args_json.substr(at, call.args_json.find('"', at) - at);
    }();
    if (base.empty()) return media->exit(0);
    const int port = std::atoi(base.c_str() + 17);
    const std::string secret_path = base.substr(base.find('/', 17));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // The requests are made on another thread, because the handler must return for the main loop
    // to go on. The port, path and host are copied, as the handler's own variables are gone by the
    // time they are used.
    asking = std::thread([&, port, secret_path, host] {
      auto get = [&](const std::string& path, const std::string& headers) {
        return http_request(
            port, "GET " + path + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
      };
      answers["text"] = get(secret_path + "text", host);
      answers["big"] = get(secret_path + "big", host);
      // The right path with another name for the same machine: the server compares the Host header
      // and refuses what does not match the address it gave out.
      answers["other host"] = get(secret_path + "text", "Host: localhost\r\n");
      answers["no secret"] = get("/text", host);
      answers["wrong secret"] = get("/0123456789abcdef0123456789abcdef/text", host);
      answers["post"] = http_request(port, "POST " + secret_path + "text HTTP/1.1\r\n" + host +
                                               "Content-Length: 0\r\nConnection: close\r\n\r\n");
      // A Range past any file's end, answered with the whole file by the handler: libsoup must
      // not cut it itself, and no such request may leave a descriptor open.
      const std::size_t before = open_descriptors();
      for (int request = 0; request < 50; ++request) {
        auto answer =
            get(secret_path + "big", host + "Range: bytes=10000000000000000000000000-\r\n");
        if (answer.status == 200 && answer.body == big) ++whole_answers;
      }
      // Signed, since there may be fewer descriptors after the requests than before. A leak of one
      // for each request would add 50, far above the 2 allowed for other work in the process.
      descriptors_added = static_cast<long>(open_descriptors()) - static_cast<long>(before);
      media->post([&] { media->exit(0); });
    });
  });
  fail_after_a_minute(*media);
  ASSERT_TRUE(media->create_window(spec("main", "Player")).ok());
  ASSERT_EQ(media->run(), 0);
  if (asking.joinable()) asking.join();
  EXPECT_THAT(outcome, ::testing::StartsWith("played "));
  EXPECT_THAT(outcome, HasSubstr("\"duration\":2"));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), "GET /" + clip);
  EXPECT_EQ(answers["text"].status, 200);
  EXPECT_EQ(answers["text"].body, "hello");
  EXPECT_EQ(answers["big"].status, 200);
  // Compared as a truth value, because EXPECT_EQ would print both strings of 700000 bytes on a
  // failure.
  EXPECT_TRUE(answers["big"].body == big) << "the region arrives whole and in order";
  EXPECT_EQ(answers["other host"].status, 403);
  EXPECT_EQ(answers["no secret"].status, 404);
  EXPECT_EQ(answers["wrong secret"].status, 404);
  EXPECT_EQ(answers["post"].status, 405);
  EXPECT_EQ(whole_answers, 50);
  EXPECT_LE(descriptors_added, 2);
  // Only the page's video and the good requests reached the handler.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "GET /text"), 1);
}

TEST_F(WebViewShellTest, TheFirstWindowWaitsForItsFilterWithoutRunningOtherWork) {
  bool posted_ran = false;
  // Waiting in the main loop since before the window is created, so it would run at the first turn
  // of that loop. This makes it a probe for a creation that runs the loop while it waits.
  shell->post([&] { posted_ran = true; });
  ASSERT_TRUE(shell->create_window(spec("main", "First window")).ok());
  EXPECT_FALSE(posted_ran) << "creating a window ran the main loop";
  EXPECT_TRUE(shell->has_window("main"));
  EXPECT_TRUE(run_until_first_call(*shell)) << "the page never loaded";
  EXPECT_TRUE(posted_ran);
}

TEST_F(WebViewShellTest, CallsFromOtherThreadsFailWhileTheLoopDoesNotRun) {
  ASSERT_TRUE(shell->create_window(spec("main", "Loop window")).ok());
  auto before = within_a_minute<Result<void>>([&] { return shell->show("main"); });
  ASSERT_TRUE(before.has_value()) << "a call before run() blocked";
  EXPECT_FALSE(before->ok());
  // An empty optional does not equal false, so a call that blocked fails here too. The answer is
  // false although the window exists, because the question comes from another thread and no loop
  // is there to take it.
  EXPECT_EQ(within_a_minute<bool>([&] { return shell->has_window("main"); }), false);

  // While the loop runs, the same calls work; after it ends they fail again.
  std::optional<Result<void>> during;
  std::thread caller;
  shell->set_invoke_handler([&](Invocation) {
    // The page makes several calls, and the thread must be started at the first of them only:
    // assigning to a joinable std::thread ends the program.
    if (caller.joinable()) return;
    // The handler returns at once and the loop goes on to serve the thread's call. Joining here
    // would keep the loop from doing so, hence the join after run(), which also makes the result
    // ready to read.
    caller = std::thread([&] {
      during = shell->hide("main");
      shell->exit(0);
    });
  });
  fail_after_a_minute(*shell);
  int code = shell->run();
  if (caller.joinable()) caller.join();
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(during.has_value());
  EXPECT_TRUE(during->ok()) << during->error().text();
  auto after = within_a_minute<Result<void>>([&] { return shell->show("main"); });
  ASSERT_TRUE(after.has_value()) << "a call after run() blocked";
  EXPECT_FALSE(after->ok());
}

TEST_F(WebViewShellTest, AShellDestroyedBeforeItsFilterCompilesIsLeftAlone) {
  // Destroyed at once: its filter's compilation ends later, against no shell.
  for (int i = 0; i < 3; ++i) {
    auto early = make_webview_shell();
    ASSERT_TRUE(early.ok());
  }
  // The loop running for this window is also what lets late results of the destroyed shells
  // arrive, so one that still reached for its shell would do so here.
  ASSERT_TRUE(shell->create_window(spec("main", "After early shells")).ok());
  EXPECT_TRUE(run_until_first_call(*shell));
}

// The filter's store sits in the cache folder; a cache folder that cannot be made fails it.
TEST(WebViewShellStart, AFilterThatFailsToCompileFailsTheStartWithItsReason) {
  testing::TemporaryFolder folder;
  // A regular file in the middle of the path keeps the folder from being made even for root, whom
  // folder permissions would not stop.
  std::ofstream(folder / "file") << "not a folder";
  const char* old = ::getenv("XDG_CACHE_HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", (folder / "file" / "cache").c_str(), 1);
  std::vector<std::string> errors;
  // Collects errors into a local variable by reference, so the usual sink has to be set again
  // before the test ends.
  log::set_sink([&](const log::Entry& entry) {
    if (entry.level == log::Level::error) errors.emplace_back(entry.message);
  });
  auto made = make_webview_shell();
  // Restored directly after the shell is made, before the first ASSERT that could leave the test
  // with the variable changed.
  if (saved) {
    ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
  ASSERT_TRUE(made.ok());
  auto& failing = *made;
  bool page_ran = false;
  failing->set_app_scheme("quenda-failing", [](const SchemeRequest&) {
    SchemeResponse response;
    response.content_type = "text/html";
    response.body = kPage;
    return response;
  });
  failing->set_invoke_handler([&](Invocation) { page_ran = true; });
  // The creation itself succeeds: the failure is not yet known at this point and has to come out
  // of run().
  ASSERT_TRUE(failing->create_window(spec("main", "Unfiltered")).ok());
  g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        // Exits with 0, unlike the usual bound. A start that neither fails nor ends then gives the
        // one code the expectation below rejects.
        static_cast<WebViewShell*>(data)->exit(0);
        return G_SOURCE_REMOVE;
      },
      failing.get());
  EXPECT_NE(failing->run(), 0) << "the start went on without the filter";
  log::set_sink(log::line_sink([](std::string_view line) { std::cerr << line << "\n"; }));
  EXPECT_FALSE(page_ran) << "a page ran without the filter";
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors.front(), HasSubstr("content filter"));
  EXPECT_FALSE(failing->create_window(spec("other", "Other")).ok());
}

// A body stream that gives its first bytes, then fails, as a body whose source vanished.
struct FailingStream {
  // Has to be the first member: GObject treats a pointer to the object as a pointer to its parent
  // type.
  GInputStream parent;
  int reads;
};
struct FailingStreamClass {
  GInputStreamClass parent_class;
};
// Defines failing_stream_get_type(), and calls the two functions below by the names it forms from
// its second argument, so they cannot be renamed alone.
G_DEFINE_TYPE(FailingStream, failing_stream, G_TYPE_INPUT_STREAM)
void failing_stream_init(FailingStream* self) {
  self->reads = 0;
}
void failing_stream_class_init(FailingStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = [](GInputStream* stream, void* buffer, gsize,
                                            GCancellable*, GError** error) -> gssize {
    // The first read gives 5 bytes and each later one fails, so the failure comes when part of the
    // body has been taken already.
    if (reinterpret_cast<FailingStream*>(stream)->reads++ == 0) {
      std::memcpy(buffer, "12345", 5);
      return 5;
    }
    // A read that returns -1 has to set the error as well, and its text is looked for in the
    // call's failure below.
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "the page went away");
    return -1;
  };
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Reads the stream as the IPC scheme does, running the main loop until the outcome comes.
Result<std::string> read_body_of(GInputStream* stream, linux_impl::BodyLimits limits) {
  std::optional<Result<std::string>> outcome;
  std::thread::id reply_thread;
  linux_impl::read_whole_body(stream, limits, [&](Result<std::string> read) {
    outcome = std::move(read);
    reply_thread = std::this_thread::get_id();
  });
  // The outcome is delivered through the main context, so it must be run here. Each iteration
  // blocks until there is something to do, without a limit of its own.
  while (!outcome)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(reply_thread, std::this_thread::get_id()) << "the outcome comes on the main thread";
  return std::move(*outcome);
}

TEST(WebViewShellBodies, ABodyIsReadWholeOrTheCallFails) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // The 17 bytes over 3 MiB make the last piece an incomplete one. The zero byte set below would
  // end the text early wherever it was handled as a C string.
  std::string large(3 * 1024 * 1024 + 17, 'x');
  large[12345] = '\0';
  GBytes* bytes = g_bytes_new(large.data(), large.size());
  auto whole = read_body_of(g_memory_input_stream_new_from_bytes(bytes), {large.size(), 4 * kMiB});
  g_bytes_unref(bytes);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, large);
  // Growing piece by piece would normally leave spare room. A capacity equal to the size shows
  // that the declared 3145745 bytes were reserved in one step.
  EXPECT_EQ(whole->capacity(), large.size()) << "the declared length was not reserved";

  // No length is declared here, so the stream's error is the only sign that the 5 bytes received
  // are not the whole body.
  auto failed = read_body_of(G_INPUT_STREAM(g_object_new(failing_stream_get_type(), nullptr)),
                             {std::nullopt, 4 * kMiB});
  ASSERT_FALSE(failed.ok()) << "a truncated body reached the command";
  EXPECT_THAT(failed.error().text(), HasSubstr("could not be read whole"));
  EXPECT_THAT(failed.error().text(), HasSubstr("the page went away"));
}

// A page may not make the program hold more than the most, whatever length it declares.
TEST(WebViewShellBodies, ABodyAboveTheMostFailsAndADeclaredLengthReservesNoMore) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::string large(3 * kMiB + 17, 'x');
  // A body of 3 MiB and 17 bytes against a limit of 1 MiB, once without a length and once with a
  // declared length that fits the limit but is untrue. The bytes that arrive must be counted in
  // both cases.
  for (const std::optional<std::size_t> declared :
       {std::optional<std::size_t>(), std::optional<std::size_t>(kMiB)}) {
    GBytes* bytes = g_bytes_new(large.data(), large.size());
    auto refused = read_body_of(g_memory_input_stream_new_from_bytes(bytes), {declared, kMiB});
    g_bytes_unref(bytes);
    ASSERT_FALSE(refused.ok()) << "a body above the most was held whole";
    EXPECT_EQ(refused.error().text(), "The command's data is larger than 1 MiB");
  }
  GBytes* small = g_bytes_new("12345", 5);
  auto read =
      read_body_of(g_memory_input_stream_new_from_bytes(small), {std::size_t{1} << 40, kMiB});
  g_bytes_unref(small);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "12345");
  EXPECT_LE(read->capacity(), kMiB) << "a declared length beyond the most was reserved";
}

}  // namespace
}  // namespace quenda::platform
