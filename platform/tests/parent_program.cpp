// A parent for the process tests to kill: "parent_program kill|interrupt CHILD FILE" starts
// CHILD's "count-interrupts FILE" to end with it, prints "child PID" once the child is ready,
// and waits with many threads, as the real program does, to be killed.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/process.hpp"

int main(int argc, char** argv) {
  using namespace quenda::platform;
  if (argc != 4) return 2;
  ProgramStart start;
  start.program = argv[2];
  start.arguments = {"count-interrupts", argv[3]};
  start.output = StreamSetup::piped;
  start.end_with_parent = true;
  start.on_parent_death =
      std::string(argv[1]) == "interrupt" ? ParentDeath::interrupt : ParentDeath::kill;
  auto child = real_process_launcher().start(start);
  if (!child) return 1;
  auto ready = child->output->read_line();
  if (!ready || !*ready) return 1;
  for (int thread = 0; thread < 16; ++thread)
    std::thread([] {
      for (;;)
        ::pause();
    }).detach();
  std::printf("child %d\n", child->process->id());
  std::fflush(stdout);
  for (;;)
    ::pause();
}
