/*
 * Turns the script messages of one window's page into calls on the shell, and sends replies and
 * events back by running scripts in the page. on_script_message drops a message unless the shell
 * lives and the window shows an app page, then parses it for handle_message. A listen message also
 * runs the script held for its event. Window and invoke messages need a request number, which
 * reply_to puts into the answering script so that the page can match the two. The property readers
 * give a fallback for missing or mistyped values, so handle_message can read fields without
 * checking their shape.
 */
#include "platform/linux/webview_page_bridge.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace quenda::platform::linux_impl {
namespace {

// Empty for a missing property or one that is not a string; numbers are not converted.
std::string property_text(JSCValue* object, const char* name) {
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

// A whole number the page sent, or the fallback for anything else.
int property_int(JSCValue* object, const char* name, int fallback) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  double number = jsc_value_is_number(value) ? jsc_value_to_double(value) : NAN;
  g_object_unref(value);
  // The limit lies below the largest int, so the conversion cannot overflow. 12.6 gives 13, while
  // NaN, infinity, 2e9 and the text "12" give the fallback.
  if (!std::isfinite(number) || std::abs(number) > 1e9) return fallback;
  return static_cast<int>(std::lround(number));
}

// The elements of an array property; empty for anything else.
std::vector<JSCValue*> property_elements(JSCValue* object, const char* name) {
  // Each element carries a reference that the caller must release.
  std::vector<JSCValue*> elements;
  JSCValue* array = jsc_value_object_get_property(object, name);
  if (jsc_value_is_array(array)) {
    JSCValue* length = jsc_value_object_get_property(array, "length");
    int count = jsc_value_is_number(length) ? jsc_value_to_int32(length) : 0;
    g_object_unref(length);
    // Bounds the work one message can cause: of 1000 elements the first 64 are taken.
    for (int i = 0; i < std::min(count, 64); ++i)
      elements.push_back(jsc_value_object_get_property_at_index(array, static_cast<guint>(i)));
  }
  g_object_unref(array);
  return elements;
}

// [{"name", "extensions": [text, ...]}, ...]; entries of another shape are left out.
std::vector<WindowRequest::FileFilter> file_filters(JSCValue* message) {
  std::vector<WindowRequest::FileFilter> filters;
  for (JSCValue* entry : property_elements(message, "filters")) {
    if (jsc_value_is_object(entry)) {
      // An object without a name is kept with an empty one; only entries that are not objects are
      // skipped.
      WindowRequest::FileFilter filter{property_text(entry, "name"), {}};
      for (JSCValue* extension : property_elements(entry, "extensions")) {
        if (jsc_value_is_string(extension)) {
          char* raw = jsc_value_to_string(extension);
          filter.extensions.emplace_back(raw);
          g_free(raw);
        }
        g_object_unref(extension);
      }
      filters.push_back(std::move(filter));
    }
    // Released for skipped entries too.
    g_object_unref(entry);
  }
  return filters;
}

// A flag the page sent; anything but true is false.
bool property_true(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  bool flag = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  g_object_unref(value);
  return flag;
}

// A request number as the page's transport counts them; nothing for any other value.
std::optional<std::uint64_t> request_number(JSCValue* message) {
  JSCValue* id_value = jsc_value_object_get_property(message, "id");
  double id = jsc_value_is_number(id_value) ? jsc_value_to_double(id_value) : -1;
  g_object_unref(id_value);
  // Written as a negation so that NaN is refused as well. From 2^53 on, a double no longer holds
  // every whole number. 3 passes; 3.5, -1 and a missing number do not.
  if (!(id >= 0 && id < 9007199254740992.0) || std::floor(id) != id) return std::nullopt;
  return static_cast<std::uint64_t>(id);
}

}  // namespace

PageBridge::PageBridge(std::string label, WebKitUserContentManager* content, ShellGuard guard)
    : label_(std::move(label)),
      content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))),
      message_handler_(g_signal_connect(
          content, (std::string("script-message-received::") + kMessageHandler).c_str(),
          G_CALLBACK(on_script_message), this)),
      guard_(std::move(guard)) {
  // Registered after the signal is connected, so no message can arrive before someone hears it.
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
}

PageBridge::~PageBridge() {
  // The content manager may outlive the window, held by the web process's side.
  g_signal_handler_disconnect(content_, message_handler_);
  g_object_unref(content_);
}

std::string PageBridge::event_script(const std::string& event, const std::string& payload_json) {
  // The "hook&&hook(...)" form does nothing in a page that has not defined the hook. The payload
  // is inserted as it stands, so it must already be valid JSON.
  return std::string(kReceiveHook) + "&&" + kReceiveHook +
         "({\"event\":" + quote_for_script(event) + ",\"payload\":" + payload_json + "})";
}

// The reply to a page's request, delivered on the main thread if the window still exists.
Responder::Deliver PageBridge::reply_to(std::uint64_t request) const {
  // Captures copies of the guard and the label instead of this bridge, so a reply may come after
  // the bridge is gone.
  return [guard = guard_, label = label_, request](bool ok, std::string json) {
    std::string script = std::string(kReceiveHook) + "&&" + kReceiveHook +
                         "({\"reply\":" + std::to_string(request) +
                         ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":" + json + "})";
    post_while_alive(
        guard, [guard, label, script = std::move(script)] { (*guard)->run_script(label, script); });
  };
}

// One JSON text per message: {"type": "invoke" | "listen" | "unlisten" | "window" | "painted",
// ...}.
void PageBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer data) {
  auto& bridge = *static_cast<PageBridge*>(data);
  // Null once the shell has been destroyed, even if the content manager still delivers messages.
  ShellLink* shell = *bridge.guard_;
  if (!shell || !shell->shows_app_page(bridge.label_)) return;
  JSCValue* text = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(text)) return;
  char* raw = jsc_value_to_string(text);
  // Null when the text is not valid JSON; such a message is ignored.
  JSCValue* message = jsc_value_new_from_json(jsc_value_get_context(text), raw);
  g_free(raw);
  if (message && jsc_value_is_object(message)) bridge.handle_message(*shell, message);
  if (message) g_object_unref(message);
}

// The messages that get no reply are handled first; whatever follows them is dropped without a
// valid request number, since no reply could be matched to it.
void PageBridge::handle_message(ShellLink& shell, JSCValue* message) {
  std::string type = property_text(message, "type");
  if (type == "listen") {
    std::string event = property_text(message, "event");
    listening_.insert(event);
    // Extracting takes the script out of the map, so a second listen for the same event does not
    // run it again.
    if (auto held = held_.extract(event)) shell.run_script(label_, held.mapped());
    return;
  }
  if (type == "painted") {
    shell.page_painted(label_);
    return;
  }
  if (type == "unlisten") {
    listening_.erase(property_text(message, "event"));
    return;
  }
  auto request = request_number(message);
  if (!request) return;
  if (type == "window") {
    // The fields are read whatever the operation is; those the page left out get their defaults.
    WindowRequest window;
    window.op = property_text(message, "op");
    window.x = property_int(message, "x", 0);
    window.y = property_int(message, "y", 0);
    window.button = property_int(message, "button", 1);
    window.title = property_text(message, "title");
    window.start = property_text(message, "start");
    window.filters = file_filters(message);
    window.fullscreen = property_true(message, "fullscreen");
    window.width = property_int(message, "width", 0);
    window.height = property_int(message, "height", 0);
    window.radius = property_int(message, "radius", 0);
    // Shared by the callback, which may run long after this function returns, and the refusal
    // below.
    auto responder = std::make_shared<Responder>(reply_to(*request));
    bool known = shell.window_operation(
        label_, window, [responder](std::string json) { responder->succeed(std::move(json)); });
    // Failures travel as JSON values too, so the sentence has to be quoted.
    if (!known) responder->fail(quote_for_script("Unknown window operation " + window.op));
    return;
  }
  if (type != "invoke" || !shell.invoke_handler()) return;
  Invocation call;
  call.label = label_;
  call.name = property_text(message, "cmd");
  JSCValue* args = jsc_value_object_get_property(message, "args");
  // Arguments that are not an object leave args_json at its initial value.
  if (jsc_value_is_object(args)) {
    char* json = jsc_value_to_json(args, 0);
    if (json) call.args_json = json;
    g_free(json);
  }
  g_object_unref(args);
  // The handler may keep the responder and answer later.
  call.responder = std::make_shared<Responder>(reply_to(*request));
  shell.invoke_handler()(std::move(call));
}

}  // namespace quenda::platform::linux_impl
