#pragma once

// libobs reports an output's file (a save's "saved", a recording's release) only once the muxer
// process writing it has exited, and libobs 29's muxer can lock up after writing the whole file
// (its main thread joins an I/O thread that waits for ever): the engine ends such a muxer at the
// bound it gives the file, and then checks what was written.

#include <sys/types.h>

#include <vector>

namespace quenda::engine {

// The muxers libobs starts from one moment on.
class MuxerWatch {
 public:
  // From now on: the muxers running now are not this watch's.
  void mark();
  // Takes the muxers started since `mark` as this watch's, however they were started.
  void take_started();
  // Ends this watch's muxers and those started since `mark` by a thread other than the calling
  // one (libobs writes a save on a thread of its own, while a recording's muxer starts on the
  // engine's thread). True when one still ran.
  bool end_stuck();

 private:
  std::vector<pid_t> before_;
  std::vector<pid_t> taken_;
};

// Ends every muxer still running; true when there was one.
bool end_running_muxers();

}  // namespace quenda::engine
