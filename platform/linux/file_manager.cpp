#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <memory>
#include <thread>

#include "platform/process.hpp"

namespace quenda::platform {
namespace {

namespace fs = std::filesystem;

// Asks the session's file manager over D-Bus (org.freedesktop.FileManager1) to show the file
// selected; false when there is no session bus or no file manager answers.
bool show_items_over_dbus(const fs::path& path) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error), g_object_unref);
  if (!bus) {
    g_error_free(error);
    return false;
  }
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr),
                                                g_free);
  if (!uri) return false;
  const gchar* uris[] = {uri.get(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// xdg-open on the folder, its path as the one argument of the program (no shell).
void open_with_xdg_open(const fs::path& folder) {
  std::unique_ptr<gchar, decltype(&g_free)> program(g_find_program_in_path("xdg-open"), g_free);
  if (!program) return;
  ProgramStart start;
  start.program = program.get();
  start.arguments = {folder.string()};
  (void)real_process_launcher().start(start);
}

fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

class DesktopFileManager final : public FileManager {
 public:
  void show_item(const fs::path& path) override {
    const fs::path absolute = fs::absolute(path);
    std::thread([absolute] {
      if (!show_items_over_dbus(absolute)) open_with_xdg_open(folder_of(absolute));
    }).detach();
  }

  void open_folder(const fs::path& folder) override { open_with_xdg_open(fs::absolute(folder)); }
};

}  // namespace

FileManager& real_file_manager() {
  static DesktopFileManager manager;
  return manager;
}

}  // namespace quenda::platform
