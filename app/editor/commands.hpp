#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/bridge/bridge.hpp"
#include "app/editor/editor.hpp"
#include "app/runtime/task_runtime.hpp"

namespace quenda::editor {

// What the editor's commands need of the program around them.
struct EditorHost {
  // The output folder of the current settings (copied under the settings lock).
  std::function<std::string()> output_dir;
  // Sends an event to every window.
  std::function<void(std::string_view event, const app::JsonText& payload)> emit;
  // Lets the pages load one file.
  std::function<void(const std::filesystem::path& file)> allow_file;
  // Puts a file on the clipboard as a file list; whether that worked.
  std::function<bool(const std::filesystem::path& file)> copy_file_to_clipboard;
  app::TaskRuntime& runtime;
};

inline constexpr std::uint64_t default_filmstrip_count = 12;
inline constexpr std::uint64_t default_peak_buckets = 1200;

// editor_load, clip_thumbnail, editor_filmstrip, editor_keyframes, editor_peaks, export_clip
// and cancel_export.
void register_editor_commands(app::CommandBridge& bridge, Editor& editor, EditorHost host);

}  // namespace quenda::editor
