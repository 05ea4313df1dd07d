#include "engine/capture/muxers.hpp"

#include <algorithm>
#include <string>

#include "engine/engine_log.hpp"
#include "engine/linux/child_processes.hpp"

namespace quenda::engine {
namespace {

bool is_muxer(const OwnChild& child) {
  return child.command.find("obs-ffmpeg-mux") != std::string::npos;
}

std::vector<OwnChild> running_muxers() {
  std::vector<OwnChild> muxers = own_children();
  std::erase_if(muxers, [](const OwnChild& child) { return !is_muxer(child); });
  return muxers;
}

void end_muxer(const OwnChild& muxer) {
  log_line("ending the muxer " + std::to_string(muxer.pid) +
           ", which has not exited: " + muxer.command);
  end_process_tree(muxer.pid);
}

}  // namespace

void MuxerWatch::mark() {
  before_.clear();
  for (const OwnChild& muxer : running_muxers())
    before_.push_back(muxer.pid);
}

bool MuxerWatch::end_stuck(std::string_view file) {
  bool ended = false;
  for (const OwnChild& muxer : running_muxers()) {
    if (std::find(before_.begin(), before_.end(), muxer.pid) != before_.end()) continue;
    if (muxer.command.find(file) == std::string::npos) continue;
    end_muxer(muxer);
    ended = true;
  }
  return ended;
}

bool end_running_muxers() {
  std::vector<OwnChild> muxers = running_muxers();
  for (const OwnChild& muxer : muxers)
    end_muxer(muxer);
  return !muxers.empty();
}

}  // namespace quenda::engine
