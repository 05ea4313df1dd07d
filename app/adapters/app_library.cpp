/*
 * Builds the process's one library, registers its commands and connects it to a highlight scan
 * queue. The order matters: the library comes first, then its commands, then the queue that
 * borrows its index and media, and last the hook through which filing queues a scan. The callbacks
 * capture the App by reference, so it has to stay alive for as long as they can be called.
 */
#include "app/adapters/app_library.hpp"

#include <unistd.h>

#include <cassert>
#include <memory>

#include "app/highlights/queue.hpp"
#include "app/library/commands.hpp"
#include "app/media/resource_folder.hpp"
#include "app/settings/store.hpp"
#include "platform/paths.hpp"

namespace quenda::library {
namespace {

// Holds null until install_library fills it; a function-local static is made on first use.
std::unique_ptr<Library>& the_library() {
  static std::unique_ptr<Library> library;
  return library;
}

}  // namespace

Library& install_library(app::App& app, LibraryFacilities facilities) {
  auto& library = the_library();
  // A second call would destroy the library that the registered commands and the scan queue still
  // refer to.
  library = std::make_unique<Library>(
      facilities, media::resource_dir(app.files(), platform::running_program_path()),
      records::data_dir(app.environment()), static_cast<std::uint32_t>(::getpid()));
  register_library_commands(
      app.bridge(), *library,
      CommandHost{
          [&app] { return app.state().settings().output_dir; },
          [&app](std::string_view event, const app::JsonText& payload) {
            app.emit(event, payload);
          },
          [&app](const std::filesystem::path& folder) { app.asset_scope().allow_tree(folder); },
          app.runtime()});
  // The scan thread outlives every caller: the queue is never destroyed.
  auto* scans = new highlights::ScanQueue(
      {library->index(), library->media(), facilities.launcher,
       [&app](std::string_view event, const app::JsonText& payload) { app.emit(event, payload); }});
  library->filing().queue_highlight_scan = [scans](const std::string& path) {
    scans->queue_highlight_scan(path);
  };
  highlights::register_highlight_commands(app.bridge(), library->index(), *scans);
  return *library;
}

Library& process_library() {
  assert(the_library() && "install_library runs first");
  return *the_library();
}

}  // namespace quenda::library
