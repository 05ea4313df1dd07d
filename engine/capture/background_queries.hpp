#pragma once

// The following's questions of the system (the X server's foreground window, the process list
// in /proc, the sound server's streams) asked on a thread of their own. On a loaded machine they
// take seconds; asked on the main thread, a save's reply and the status waited behind them. The
// main thread reads the latest answers and never waits for a query.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/capture/context.hpp"

namespace quenda::engine {

class BackgroundQueries {
 public:
  // Asks `asked`'s foreground and app-audio questions every `period`, each only once it has
  // been read (a question nobody reads is not asked).
  BackgroundQueries(System asked, std::chrono::milliseconds period);
  BackgroundQueries(const BackgroundQueries&) = delete;
  BackgroundQueries& operator=(const BackgroundQueries&) = delete;
  // Waits for a query under way.
  ~BackgroundQueries() = default;

  // The latest answers; empty until the first has come.
  Foreground foreground();
  std::set<std::string> processes();
  std::vector<std::string> audible();
  // The latest answer for `device`; empty while the one asked is for another device.
  std::vector<std::string> session_programs(std::string_view device);

 private:
  struct Wanted {
    bool foreground = false;
    bool processes = false;
    bool audible = false;
    bool session_programs = false;
    std::string device;
  };
  struct Answers {
    Foreground foreground;
    std::set<std::string> processes;
    std::vector<std::string> audible;
    std::string device;
    std::vector<std::string> on_device;
  };

  void run(std::stop_token stop);
  // Asks what `wanted` names, with no lock held.
  void ask(const Wanted& wanted);

  const System asked_;
  const std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  Wanted wanted_;    // under mutex_
  Answers answers_;  // under mutex_
  // Last: it starts once everything it uses is made, and is joined before any of it goes.
  std::jthread thread_;
};

// `asked` with its foreground and app-audio questions answered by a `BackgroundQueries` that
// lives as long as the last copy of the result.
System asked_in_background(System asked, std::chrono::milliseconds period);

}  // namespace quenda::engine
