#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/editor/runner.hpp"
#include "app/settings/requests.hpp"
#include "common/error.hpp"

namespace quenda::editor {

using records::ExportRequest;
using records::TrackChoice;

// The kept tracks that feed a mixed track: an old "Mixed audio" track only when nothing else is
// kept, and with a "System" track only "System", "Microphone" and "Mixed audio".
std::vector<TrackChoice> mix_sources(const std::vector<TrackChoice>& kept);

// The output stem of a VALORANT cut: "VAL", its highlights within [start, end] (half a second
// of slack) and the save stamp of the source's stem, else `local_time`, joined by "_".
std::string highlight_title(const std::vector<records::Event>& events, double start, double end,
                            std::string_view stem, std::string_view local_time);

// "{stem}.{extension}" in the folder, or the first free "{stem}_{n}.{extension}" from n = 2.
std::filesystem::path unique_path(platform::Files& files, const std::filesystem::path& folder,
                                  std::string_view stem, std::string_view extension);

// A moment in local time as "YYYY-MM-DD_HH-MM-SS" and as "HH-MM-SS".
std::string local_date_stamp(std::time_t moment);
std::string local_time_stamp(std::time_t moment);

struct ExportResult {
  std::filesystem::path path;
  std::vector<std::string> titles;
};

// The keyframe at or before a cut's start, where a stream copy begins, and the one after it.
struct KeyframeStart {
  double time = 0;
  std::optional<double> next;
};

// The keyframes of the request's input around its start.
KeyframeStart keyframe_start_of(Editor& editor, const ExportRequest& request);

// Cuts (or for a chat service re-encodes) the request's range into the Cut folder, or over
// the source with `overwrite`.
Result<ExportResult> run_export(Editor& editor, const ExportRequest& request,
                                const KeyframeStart& keyframe,
                                const std::filesystem::path& cut_folder, const Progress& progress);

// What an export needs of the program around it.
struct ExportHost {
  // The output folder of the current settings.
  std::function<std::string()> output_dir;
  // Receives "export://progress" fractions.
  Progress progress;
  // Puts the file on the clipboard as a file list; its outcome is not needed.
  std::function<void(const std::filesystem::path&)> copy_file_to_clipboard;
  // Tells the pages that a file appeared.
  std::function<void(const std::string& path)> library_changed;
};

// The whole export command: keyframe-aligned start, Cut folder, automatic VALORANT names, the
// export, the clip index record, the clipboard for chat services and the announcement. Returns
// the output path.
Result<std::string> export_clip(Editor& editor, const ExportHost& host, ExportRequest request);

}  // namespace quenda::editor
