#pragma once

// The captures folder as the Screen Capture page lists it, and copying its files to the
// clipboard.

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/error.hpp"
#include "common/json/value.hpp"
#include "platform/clipboard.hpp"

namespace quenda::shot {

// The newest `limit` pictures and recordings directly in the folder ("path", "modified",
// "size", "kind"), newest first, ties in listing order; empty when the folder cannot be read.
json::Array list_captures(const std::filesystem::path& folder, std::size_t limit);

// Puts a picture on the clipboard, trying six times 5 ms apart while another program holds it.
Result<void> copy_image_to_clipboard(platform::Clipboard& clipboard, uint32_t width,
                                     uint32_t height, const platform::SharedPixels& rgba);

// Puts the file on the clipboard as a file list, trying ten times 30 ms apart; whether it is
// there now.
bool copy_file_to_clipboard(platform::Clipboard& clipboard, const std::filesystem::path& path);

// A ".png" or ".jpg" as a picture, anything else as a file.
Result<void> copy_capture_to_clipboard(platform::Clipboard& clipboard,
                                       const std::filesystem::path& path);

}  // namespace quenda::shot
