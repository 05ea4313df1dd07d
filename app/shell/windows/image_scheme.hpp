#pragma once

// The "quenda" scheme that serves the pictures held only in memory, and the guard that keeps
// the capture commands inside the captures folder.

#include <string_view>

#include "app/shell/app.hpp"
#include "common/error.hpp"
#include "platform/webview.hpp"

namespace quenda::app {

inline constexpr char kImageScheme[] = "quenda";

// "/shot…" serves the frozen screen (BMP), "/frame…" the launcher's backdrop (JPEG), anything
// else 404 with no body; a picture never made is an empty 200.
platform::SchemeResponse image_protocol_handler(App& app, const platform::SchemeRequest& request);

inline constexpr char kOutsideCaptures[] = "That file is outside the captures folder";
inline constexpr char kOutsideScreenshots[] = "That file is outside the screenshot folder";

// Refuses with the sentence a path that is not inside the captures folder: both are resolved
// (symbolic links followed as far as they exist, "." and ".." gone) and compared name by name,
// case-sensitively.
Result<void> captures_path_guard(App& app, std::string_view path,
                                 std::string_view refusal = kOutsideCaptures);

}  // namespace quenda::app
