#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/bridge/bridge.hpp"
#include "app/library/library.hpp"
#include "app/runtime/task_runtime.hpp"

namespace quenda::library {

// What the library's commands need of the program around them.
struct CommandHost {
  // The output folder of the current settings (copied under the settings lock).
  std::function<std::string()> output_dir;
  // Sends an event to every window.
  std::function<void(std::string_view event, const app::JsonText& payload)> emit;
  // Lets the pages load the files of a folder and everything below it.
  std::function<void(const std::filesystem::path& folder)> allow_tree;
  app::TaskRuntime& runtime;
};

inline constexpr std::uint64_t default_list_limit = 500;

// list_clips, delete_clip, delete_clips, reveal_clip, open_folder and disk_info.
void register_library_commands(app::CommandBridge& bridge, Library& library, CommandHost host);

// The reply of list_clips: the entries as a JSON array.
app::JsonText clip_list_reply(const std::vector<ClipEntry>& entries);

}  // namespace quenda::library
