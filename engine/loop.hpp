#pragma once

#include "engine/channel.hpp"
#include "engine/state.hpp"

namespace quenda::engine {

// The main loop: one message at a time, each handled to its end before the next.
class Loop {
 public:
  Loop(Services& services, obs::Paths paths);

  // Handles one message; false once the loop has ended ("stop" or the end of input).
  bool handle(Msg message);

  // After the loop: shuts a remaining engine down and writes the exit line.
  void exit();

  const State& state() const { return state_; }

 private:
  bool on_request(const json::Value& request);
  void on_tick();
  // A save not reported by its bound: its muxer ended, or the save timed out.
  void check_save_bound(Clock::time_point now);
  // A recording's release not over by the bound: the muxer holding it ended.
  void check_record_stop_bound(Clock::time_point now);
  // Follows the game and the programs heard, and reports a change of the captured source.
  void refresh_following(FollowingControl& following);
  void on_saved();
  // The reply and event of a save whose file libobs reported.
  void report_save(Result<std::string> saved, PendingSave pending);
  void on_replay_stopped();
  void on_recording_stopped();

  Services& services_;
  State state_;
};

// Receives messages until the loop ends, closes the channel and runs the exit sequence.
void run(Loop& loop, Channel& channel);

// Standard-input reader: posts each JSON line as a request and Eof at the end of the input (or
// at a line that is not valid UTF-8); answers a line that is not JSON with the warning event.
void read_requests(int fd, Channel& channel, Output& output);

// Posts a tick every 250 ms, forever.
[[noreturn]] void tick_loop(Channel& channel);

}  // namespace quenda::engine
