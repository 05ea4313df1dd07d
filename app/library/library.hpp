#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/library/clip_index.hpp"
#include "app/library/clip_list.hpp"
#include "app/library/filing.hpp"
#include "app/media/probe.hpp"
#include "app/media/tools.hpp"

namespace quenda::library {

// The facilities the library runs on; tests pass fakes.
struct LibraryFacilities {
  platform::Files& files;
  platform::ProcessLauncher& launcher;
  platform::Trash& trash;
  platform::FileManager& file_manager;
  platform::Volumes& volumes;
};

// The clip library of one process: the media tools, the probe cache and the clip index, made
// once at start-up and shared by every command, task and thread.
class Library {
 public:
  // `resource_folder`: the runtime folder with "ffmpeg"; `data_folder`: the per-user data folder
  // with "clips.json" and "cache".
  Library(LibraryFacilities facilities, const std::filesystem::path& resource_folder,
          const std::filesystem::path& data_folder, std::uint32_t process_id);

  media::MediaTools& media() { return media_; }
  media::ProbeCache& probes() { return probes_; }
  ClipIndex& index() { return index_; }
  ClipFiles& clip_files() { return clip_files_; }
  // Filing by game; its highlight-scan hook is set by the scan queue when there is one.
  FilingServices& filing() { return filing_; }

 private:
  media::MediaTools media_;
  media::ProbeCache probes_;
  ClipIndex index_;
  ClipFiles clip_files_;
  FilingServices filing_;
};

}  // namespace quenda::library
