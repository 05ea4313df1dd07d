// Stuck muxers found among this process's children and ended with what they started: shells
// that name a muxer and its file, as libobs's do, each running a program of its own.
#include "engine/capture/muxers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/test_services.hpp"

namespace quenda::engine {
namespace {

using namespace std::chrono_literals;

// A shell as libobs starts one for a muxer writing `file`, running a sleep; the sleep's pid.
struct StandInMuxer {
  explicit StandInMuxer(const std::string& file) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    shell = quenda::testing::spawn(
        {"sh", "-c", "sleep 600 & echo $! >&3; wait", "/usr/lib/obs-ffmpeg-mux", '"' + file + '"'},
        {"PATH=/usr/bin:/bin"}, ends[1]);
    close(ends[1]);
    std::string text;
    char buffer[32];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<size_t>(got));
      if (text.ends_with('\n')) break;
    }
    close(ends[0]);
    program = std::stoi(text);
  }
  ~StandInMuxer() {
    kill(program, SIGKILL);
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
  }
  bool ended() {
    return quenda::testing::eventually(
        [&] { return !quenda::testing::runs(shell) && !quenda::testing::runs(program); }, 5s);
  }
  bool running() const { return quenda::testing::runs(shell) && quenda::testing::runs(program); }

  pid_t shell = 0;
  pid_t program = 0;
};

TEST(Muxers, OnlyTheMuxersOfTheWatchedFileStartedSinceTheMarkAreEnded) {
  StandInMuxer earlier("/clips/Replay_1.mp4");
  MuxerWatch watch;
  watch.mark();
  StandInMuxer saving("/clips/Replay_2.mp4");
  StandInMuxer recording("/clips/Recording_1.mp4");
  EXPECT_TRUE(watch.end_stuck("/Replay_"));
  EXPECT_TRUE(saving.ended());
  EXPECT_TRUE(earlier.running());
  EXPECT_TRUE(recording.running());
  EXPECT_FALSE(watch.end_stuck("/Replay_"));

  EXPECT_TRUE(end_running_muxers());
  EXPECT_TRUE(earlier.ended());
  EXPECT_TRUE(recording.ended());
  EXPECT_FALSE(end_running_muxers());
}

}  // namespace
}  // namespace quenda::engine
