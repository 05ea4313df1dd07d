/*
 * Matches names against fixed words and encoder_table, keeping no state: an adapter's name gives
 * an encoder family, and the registered encoder ids give the codecs.
 */
#include "engine/capture/capabilities.hpp"

#include <algorithm>
#include <cctype>

namespace quenda::engine {

std::string vendor_for_adapter(std::string_view adapter_name) {
  std::string lower(adapter_name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (has("nvidia")) return "nvenc";
  // AMD and Intel graphics both encode through VA-API on Linux.
  if (has("amd") || has("radeon") || has("intel")) return "vaapi";
  // An adapter name with none of the words gives an empty family, not an error.
  return "";
}

std::vector<std::string> codecs_from(const std::vector<std::string>& registered) {
  std::vector<std::string> codecs;
  // Walking codec_order instead of the table lists each codec once: ffmpeg_vaapi and obs_x264
  // together give a single h264.
  for (std::string_view codec : codec_order) {
    bool offered = std::any_of(encoder_table.begin(), encoder_table.end(), [&](const auto& row) {
      return row.codec == codec &&
             std::find(registered.begin(), registered.end(), row.id) != registered.end();
    });
    if (offered) codecs.emplace_back(codec);
  }
  return codecs;
}

}  // namespace quenda::engine
