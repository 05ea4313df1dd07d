#pragma once

// Wakes the parked main thread from any thread, audio callbacks included (one write to an
// eventfd: no lock, no allocation).

#include <chrono>

namespace voice {

class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  void wake();
  // Until woken or the time passes; a wake that came before the park ends it at once.
  void park(std::chrono::milliseconds at_most);

 private:
  int fd_;
};

}  // namespace voice
