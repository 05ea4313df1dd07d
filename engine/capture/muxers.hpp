#pragma once

// libobs reports an output's file (a save's "saved", a recording's release) only once the muxer
// process writing it has exited, and libobs 29's muxer can lock up after writing the whole file
// (its main thread joins an I/O thread that waits for ever): the engine ends such a muxer at the
// bound it gives the file, and then checks what was written.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quenda::engine {

// The muxers libobs starts from one moment on, known by the file each writes: the shell that
// libobs runs a muxer through names the muxer and its file on its command line.
class MuxerWatch {
 public:
  // From now on: the muxers running now are not this watch's.
  void mark();
  // Ends the muxers started since `mark` whose command line names `file` (quoted, as libobs
  // passes it, or a part of it); true when one still ran.
  bool end_stuck(std::string_view file);

 private:
  std::vector<uint32_t> before_;
};

// Ends every muxer still running; true when there was one.
bool end_running_muxers();

}  // namespace quenda::engine
