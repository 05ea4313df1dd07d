// Shared by the tests that start the real program: private user folders and finding its windows.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

// Xlib's macros clash with GoogleTest's names: include this header after GoogleTest.
#include <X11/Xlib.h>

namespace quenda::testing {

// Points the runtime, settings, data and home folders into `folder`, each private to the user.
inline void use_private_user_folders(const std::filesystem::path& folder) {
  for (auto [name, sub] : {std::pair{"XDG_RUNTIME_DIR", "run"},
                           {"XDG_CONFIG_HOME", "config"},
                           {"XDG_DATA_HOME", "data"},
                           {"HOME", "home"}}) {
    std::filesystem::create_directories(folder / sub);
    std::filesystem::permissions(folder / sub, std::filesystem::perms::owner_all);
    ::setenv(name, (folder / sub).c_str(), 1);
  }
}

// The first window below `under` with this title, also below a window manager's frames.
inline std::optional<Window> window_titled(Display* display, Window under,
                                           const std::string& title) {
  Window root, parent;
  Window* children = nullptr;
  unsigned count = 0;
  std::optional<Window> found;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (!found) found = window_titled(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace quenda::testing
