#include "platform/trash.hpp"

#include <gio/gio.h>

#include <memory>

#include "platform/paths.hpp"

namespace quenda::platform {
namespace {

class GioTrash final : public Trash {
 public:
  Result<void> move_to_trash(const std::filesystem::path& path) override {
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                           g_object_unref);
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) return {};
    Error failure =
        Error("Could not move " + quoted(path) + " to the trash").because(error->message);
    g_error_free(error);
    return failure;
  }
};

}  // namespace

Trash& real_trash() {
  static GioTrash trash;
  return trash;
}

}  // namespace quenda::platform
