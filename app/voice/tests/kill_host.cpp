// A host for the test that kills it: starts the stand-in worker through the link, prints the
// worker's process id and waits to be killed.
#include <unistd.h>

#include <iostream>

#include "app/voice/tests/voice_fixture.hpp"

int main() {
  auto* fixture = new quenda::app::testing::VoiceFixture();
  fixture->script(quenda::json::Object{});
  if (!quenda::app::voice::voice_call(fixture->studio, "probe", {})) return 3;
  {
    std::lock_guard lock(fixture->studio.host.mutex);
    std::cout << fixture->studio.host.link->child->id() << std::endl;
  }
  for (;;)
    ::pause();
}
