#pragma once

#include "app/editor/editor.hpp"
#include "app/library/library.hpp"
#include "app/shell/app.hpp"
#include "platform/clipboard.hpp"

namespace quenda::editor {

// Makes the process's one editor over the library's media tools, probe cache and clip index,
// and registers its commands with the app's bridge. Called once, after install_library and
// before setup; the editor lives until the process ends.
Editor& install_editor(app::App& app, library::Library& library, platform::Clipboard& clipboard);

}  // namespace quenda::editor
