#pragma once
// Private to the GTK web-view shell: one window's link with its page. Script messages come in
// (invoke, listen, unlisten, window); replies and events go out as calls of the page's hook.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/linux/webview_link.hpp"
#include "platform/webview.hpp"

namespace quenda::platform::linux_impl {

class PageBridge {
 public:
  // Listens to the content manager's messages; the bridge must outlive the view.
  PageBridge(std::string label, WebKitUserContentManager* content, ShellGuard guard);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // A new document starts with no listeners.
  void forget_listeners() { listening_.clear(); }
  bool listens_to(const std::string& event) const { return listening_.count(event) > 0; }
  // An event sent to this window before its page listens to it (a toast shown while the page
  // still loads): the latest of each name is delivered once, when the page starts listening.
  void hold(const std::string& event, std::string script) { held_[event] = std::move(script); }

  static std::string event_script(const std::string& event, const std::string& payload_json);

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data);
  void handle_message(ShellLink& shell, JSCValue* message);
  Responder::Deliver reply_to(std::uint64_t request) const;

  std::string label_;
  WebKitUserContentManager* content_;
  gulong message_handler_;
  ShellGuard guard_;
  std::set<std::string> listening_;          // event names the page listens to
  std::map<std::string, std::string> held_;  // event name → the script delivering it
};

}  // namespace quenda::platform::linux_impl
