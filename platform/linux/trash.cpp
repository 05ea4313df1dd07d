/*
 * Moves a file to the desktop's trash through GIO and turns a failure into an Error that carries
 * GIO's own message.
 */
#include "platform/trash.hpp"

#include <gio/gio.h>

#include <memory>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace quenda::platform {
namespace {

class GioTrash final : public Trash {
 public:
  Result<void> move_to_trash(const std::filesystem::path& path) override {
    const std::string failure = "Could not move " + quoted(path) + " to the trash";
    // Must come before c_str() is used: a C string ends at the first NUL, so GIO would be given a
    // shorter path, possibly naming another file.
    if (holds_nul(path)) return Error(failure).because(std::string(nul_byte_cause));
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                           g_object_unref);
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) return {};
    Error failed = Error(failure).because(error->message);
    g_error_free(error);
    return failed;
  }
};

}  // namespace

Trash& real_trash() {
  static GioTrash trash;
  return trash;
}

}  // namespace quenda::platform
