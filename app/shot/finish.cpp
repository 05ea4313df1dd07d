// Whole-monitor screenshots, the overlay's uploads, and the common end of both.

#include <utility>

#include "app/bridge/events.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shot/captures.hpp"
#include "app/shot/overlay.hpp"
#include "app/shot/screenshot.hpp"
#include "common/log.hpp"

namespace quenda::shot {

// The work runs on a thread counted by start_thread, so the destructor waits for it.
void Shots::spawn_full_screenshot() {
  start_thread([this] { full_screenshot(); });
}

// A failed grab has already brought the main window back and shown its toast in
// grab_monitor_under_pointer, so returning is enough here.
void Shots::full_screenshot() {
  auto grabbed = grab_monitor_under_pointer();
  if (!grabbed) return;
  auto& grab = grabbed->picture;
  // The grab is in B, G, R, A order while finish_screenshot takes R, G, B, A, so the first and
  // third byte of each pixel change places.
  for (std::size_t i = 0; i + 3 < grab.pixels.size(); i += 4)
    std::swap(grab.pixels[i], grab.pixels[i + 2]);
  // Comes after the grab, or the main window would appear in the picture.
  restore_main_window();
  finish_screenshot(grab.width, grab.height, platform::SharedPixels(std::move(grab.pixels)), false);
}

// All checks run before the overlay is touched, so a rejected upload leaves it open and its error
// goes back to the caller.
Result<void> Shots::finish_shot_upload(const std::shared_ptr<const std::string>& body,
                                       const std::map<std::string, std::string>& headers) {
  const auto width = header_number(headers, "x-width");
  const auto height = header_number(headers, "x-height");
  if (!width || !height) return Error("missing size");
  // A missing or unreadable x-save counts as no; unlike the sizes it is not an error.
  const bool save = header_number(headers, "x-save") == 1u;
  if (!body) return Error("expected image bytes");
  // In 64 bits: 65536 x 16384 x 4 is 0 in 32.
  const uint64_t expected = uint64_t{*width} * *height * 4;
  // The body must match exactly: 800 x 600 needs 1,920,000 bytes.
  if (*width == 0 || *height == 0 || body->size() != expected) return Error("image size mismatch");
  overlay_stamp_.store(0);
  platform::SharedPixels pixels(body);
  close_overlay_window();
  start_thread([this, w = *width, h = *height, pixels = std::move(pixels), save] {
    restore_main_window();
    finish_screenshot(w, h, pixels, save);
  });
  return {};
}

void Shots::finish_screenshot(uint32_t width, uint32_t height, const platform::SharedPixels& pixels,
                              bool save) {
  // The size is checked before the clipboard reads the pixels.
  if (width == 0 || height == 0 || pixels.bytes().size() < uint64_t{width} * height * 4) return;
  // A failed copy doesn't end the work; it changes the toast's wording, and saving still goes
  // ahead.
  const bool copied = copy_image_to_clipboard(facilities_.clipboard, width, height, pixels).ok();
  const records::Settings settings = app_.state().settings();
  const bool saving = save || settings.shot_save;
  // Without a preview the toast is shown with no image.
  auto preview = preview_data_url(pixels.bytes(), {width, height});
  const ShotToast shown = shot_toast(copied, saving, width, height);
  app::toast_with_image(app_, "shot", shown.title, shown.detail, preview ? *preview : "");
  if (!saving) return;
  const std::filesystem::path folder = settings.shot_dir;
  (void)app_.files().create_folders(folder);
  auto png = platform::encode_png(width, height, pixels.bytes());
  // An encoding failure is put into the same result as a write failure, so both reach the one
  // error toast below.
  Result<std::filesystem::path> saved =
      png ? save_new_png(app_.files(), folder, "Screenshot " + capture_stamp(), *png)
          : Result<std::filesystem::path>(png.take_error());
  if (!saved) {
    app::toast(app_, "error", "Couldn't save the screenshot", saved.error().text());
    return;
  }
  // Sent once the file has its final name, with its path as the value.
  app_.emit(app::events::shots_changed, app::value_reply(json::Value(saved->string())));
}

}  // namespace quenda::shot
