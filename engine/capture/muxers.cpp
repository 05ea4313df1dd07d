#include "engine/capture/muxers.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "engine/engine_log.hpp"
#include "platform/process.hpp"
#include "platform/running_processes.hpp"

namespace quenda::engine {
namespace {

struct Muxer {
  uint32_t pid = 0;
  std::string command;  // its command line, the arguments joined by spaces
};

std::string joined(const std::vector<std::string>& arguments) {
  std::string command;
  for (const std::string& argument : arguments)
    command += (command.empty() ? "" : " ") + argument;
  return command;
}

// This process's children that run a muxer: libobs starts each through a shell (popen) whose
// command line names it, and gives the engine no handle to them.
std::vector<Muxer> running_muxers() {
  platform::RunningProcesses& processes = platform::running_processes();
  std::vector<Muxer> muxers;
  for (uint32_t child : processes.children(static_cast<uint32_t>(::getpid()))) {
    std::string command = joined(processes.command_line(child));
    if (command.find("obs-ffmpeg-mux") != std::string::npos) muxers.push_back({child, command});
  }
  return muxers;
}

// `pid` and every process under it, parents first.
void collect_tree(uint32_t pid, std::vector<uint32_t>& tree) {
  tree.push_back(pid);
  for (uint32_t child : platform::running_processes().children(pid))
    collect_tree(child, tree);
}

// With everything under it, at once: the shell that runs a muxer passes no signal on, and a
// muxer that locked up heeds nothing gentler.
void end_muxer(const Muxer& muxer) {
  log_line("ending the muxer " + std::to_string(muxer.pid) +
           ", which has not exited: " + muxer.command);
  // Gathered before the first signal: the children of a process that ended belong to another.
  std::vector<uint32_t> tree;
  collect_tree(muxer.pid, tree);
  for (uint32_t member : tree)
    platform::end_process(member);
}

}  // namespace

void MuxerWatch::mark() {
  before_.clear();
  for (const Muxer& muxer : running_muxers())
    before_.push_back(muxer.pid);
}

bool MuxerWatch::end_stuck(std::string_view file) {
  bool ended = false;
  for (const Muxer& muxer : running_muxers()) {
    if (std::find(before_.begin(), before_.end(), muxer.pid) != before_.end()) continue;
    if (muxer.command.find(file) == std::string::npos) continue;
    end_muxer(muxer);
    ended = true;
  }
  return ended;
}

bool end_running_muxers() {
  std::vector<Muxer> muxers = running_muxers();
  for (const Muxer& muxer : muxers)
    end_muxer(muxer);
  return !muxers.empty();
}

}  // namespace quenda::engine
