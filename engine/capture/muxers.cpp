#include "engine/capture/muxers.hpp"

#include <algorithm>
#include <string>

#include "engine/engine_log.hpp"
#include "engine/linux/child_processes.hpp"

namespace quenda::engine {
namespace {

// The muxer's shell names it on its command line.
bool is_muxer(const OwnChild& child) {
  return child.command.find("obs-ffmpeg-mux") != std::string::npos;
}

std::vector<OwnChild> running_muxers() {
  std::vector<OwnChild> muxers = own_children();
  std::erase_if(muxers, [](const OwnChild& child) { return !is_muxer(child); });
  return muxers;
}

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

void end_muxer(const OwnChild& muxer) {
  log_line("ending the muxer " + std::to_string(muxer.pid) + " (started by thread " +
           std::to_string(muxer.thread) + "), which has not exited: " + muxer.command);
  end_process_tree(muxer.pid);
}

}  // namespace

void MuxerWatch::mark() {
  before_.clear();
  taken_.clear();
  for (const OwnChild& muxer : running_muxers())
    before_.push_back(muxer.pid);
}

void MuxerWatch::take_started() {
  for (const OwnChild& muxer : running_muxers()) {
    if (!contains(before_, muxer.pid)) taken_.push_back(muxer.pid);
  }
}

bool MuxerWatch::end_stuck() {
  const pid_t caller = this_thread_id();
  bool ended = false;
  for (const OwnChild& muxer : running_muxers()) {
    bool ours =
        contains(taken_, muxer.pid) || (!contains(before_, muxer.pid) && muxer.thread != caller);
    if (!ours) continue;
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
