/*
 * Answers questions about the system from stored results while a worker thread does the asking.
 * Each getter notes under mutex_ that its question was read and returns the last answer. The
 * worker collects these notes once per pass, asks with the lock released and stores each result
 * under the lock. A read therefore shows its effect only in a later one.
 */
#include "engine/capture/background_queries.hpp"

#include <pthread.h>

namespace quenda::engine {

BackgroundQueries::BackgroundQueries(System asked, std::chrono::milliseconds period)
    : asked_(std::move(asked)),
      period_(period),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

Foreground BackgroundQueries::foreground() {
  std::lock_guard lock(mutex_);
  wanted_.foreground = true;
  return answers_.foreground;
}

std::set<std::string> BackgroundQueries::processes() {
  std::lock_guard lock(mutex_);
  wanted_.processes = true;
  return answers_.processes;
}

std::vector<std::string> BackgroundQueries::audible() {
  std::lock_guard lock(mutex_);
  wanted_.audible = true;
  return answers_.audible;
}

// Only the last device read before a pass is asked about: after "a" and then "b", the pass queries
// "b" alone.
std::vector<std::string> BackgroundQueries::session_programs(std::string_view device) {
  std::lock_guard lock(mutex_);
  wanted_.session_programs = true;
  wanted_.device = device;
  if (answers_.device != device) return {};
  return answers_.on_device;
}

void BackgroundQueries::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "quenda: queries");
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Clears the flags, so a question must be read again to be asked again, but keeps the device.
    Wanted wanted = std::exchange(wanted_, {.device = wanted_.device});
    // ask locks mutex_ itself for each answer, so holding it here would deadlock.
    lock.unlock();
    ask(wanted);
    lock.lock();
    // The predicate is always false, so only a stop request ends the wait early. The period starts
    // after the queries: 2 s of them and 480 ms give a pass every 2.48 s.
    wake_.wait_for(lock, stop, period_, [] { return false; });
  }
}

void BackgroundQueries::ask(const Wanted& wanted) {
  // Each answer is handed over as soon as it is known: one slow query holds back no other.
  auto hand_over = [this](auto update) {
    std::lock_guard lock(mutex_);
    update(answers_);
  };
  if (wanted.foreground) {
    hand_over([found = asked_.foreground()](Answers& answers) { answers.foreground = found; });
  }
  if (wanted.processes) {
    hand_over(
        [found = asked_.app_audio.processes()](Answers& answers) { answers.processes = found; });
  }
  if (wanted.audible) {
    hand_over([found = asked_.app_audio.audible()](Answers& answers) { answers.audible = found; });
  }
  if (wanted.session_programs) {
    hand_over(
        [&wanted, found = asked_.app_audio.session_programs(wanted.device)](Answers& answers) {
          answers.device = wanted.device;
          answers.on_device = found;
        });
  }
}

System asked_in_background(System asked, std::chrono::milliseconds period) {
  System answered = asked;
  auto queries = std::make_shared<BackgroundQueries>(std::move(asked), period);
  answered.foreground = [queries] { return queries->foreground(); };
  answered.app_audio = {
      .processes = [queries] { return queries->processes(); },
      .audible = [queries] { return queries->audible(); },
      .session_programs =
          [queries](std::string_view device) { return queries->session_programs(device); },
  };
  return answered;
}

}  // namespace quenda::engine
