#pragma once

// The engine's own child processes, read from /proc: libobs starts its muxers through a shell
// (popen) and gives the engine no handle to them.

#include <sys/types.h>

#include <string>
#include <vector>

namespace quenda::engine {

struct OwnChild {
  pid_t pid = 0;
  std::string command;  // its command line, the arguments joined by spaces
};

// This process's children that have not been reaped.
std::vector<OwnChild> own_children();
// Ends `pid` and every process under it at once: the shell that runs a muxer passes no signal
// on, and a muxer that locked up heeds nothing gentler.
void end_process_tree(pid_t pid);
}  // namespace quenda::engine
