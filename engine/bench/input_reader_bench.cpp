// Times the engine's standard-input reader on one long request line (a 50 MB JSON string)
// written through a pipe in 64 KiB pieces, as the main program's link writes it.

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/loop.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double read_one_line(const std::string& line) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::thread writer([&] {
    constexpr size_t kPiece = 65536;
    for (size_t at = 0; at < line.size(); at += kPiece) {
      size_t length = std::min(kPiece, line.size() - at);
      if (write(fds[1], line.data() + at, length) != static_cast<ssize_t>(length)) break;
    }
    close(fds[1]);
  });
  quenda::engine::Channel channel;
  std::FILE* null = std::fopen("/dev/null", "w");
  quenda::engine::Output output(null);
  auto start = Clock::now();
  quenda::engine::read_requests(fds[0], channel, output);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  close(fds[0]);
  std::fclose(null);
  return seconds;
}

}  // namespace

int main() {
  constexpr size_t kMegabytes = 50;
  std::string line =
      "{\"op\":\"ping\",\"id\":\"" + std::string(kMegabytes * 1000 * 1000, 'x') + "\"}\n";
  auto best_of_three = [&] {
    double best = 1e9;
    for (int run = 0; run < 3; ++run)
      best = std::min(best, read_one_line(line));
    return best;
  };
  std::printf("input reader, one %zu MB line: %.3f s (best of 3; target under 0.2 s)\n", kMegabytes,
              best_of_three());
  // What the kernel alone takes to hand out that much fresh memory, for comparison: the reader
  // holds the line and its parsed string.
  auto start = Clock::now();
  std::string touched(kMegabytes * 1000 * 1000, 'y');
  std::printf("  touching %zu MB of fresh memory once: %.3f s\n", kMegabytes,
              std::chrono::duration<double>(Clock::now() - start).count());
  // The same with freed memory kept by the process: the reader's own work, without the kernel
  // handing out fresh pages for every run.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::printf("  with freed memory kept by the process: %.3f s\n", best_of_three());
}
