// Switches autostart on or off as the program would ("on" or "off"), for a test that runs a
// copy of it from a folder of its choice.

#include <iostream>
#include <string>

#include "app/shell/autostart.hpp"

int main(int argc, char** argv) {
  using namespace quenda;
  platform::XdgAutostart entries(platform::real_environment(), platform::real_files());
  auto done = app::set_autostart(entries, argc > 1 && std::string(argv[1]) == "on");
  if (!done) std::cerr << done.error().text() << "\n";
  return done ? 0 : 1;
}
