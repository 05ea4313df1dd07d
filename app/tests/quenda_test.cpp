// The real program under the test X server: single instance, hand-over, quitting, and the
// embedded page's first call reaching the backend.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/tests/temporary_folder.hpp"

// Xlib's macros clash with GoogleTest's names, so it comes last.
#include <X11/Xlib.h>

#include "app/tests/program_fixture.hpp"

namespace quenda {
namespace {

using namespace std::chrono_literals;

bool window_titled(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  bool found = testing::window_titled(display, DefaultRootWindow(display), title).has_value();
  XCloseDisplay(display);
  return found;
}

class QuendaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_private_user_folders(folder.path());
    ::setenv("QUENDA_LOG", "debug", 1);
  }

  platform::Child start(std::vector<std::string> args) {
    platform::ProgramStart program;
    program.program = QUENDA_PROGRAM;
    program.arguments = std::move(args);
    program.errors = platform::StreamSetup::piped;
    auto child = platform::real_process_launcher().start(program);
    EXPECT_TRUE(child.ok());
    return std::move(child).value();
  }

  static int exit_code(platform::Child& child) {
    auto status = child.process->wait_for(60s);
    if (!status.ok() || !*status) {
      (void)child.process->kill();
      return -1;
    }
    return (*status)->code.value_or(-1);
  }

  platform::testing::TemporaryFolder folder;
};

TEST_F(QuendaTest, QuitWithNoRunningInstanceExitsAtOnceWithoutAWindow) {
  // Without a display any attempt at a window would end the start with 101.
  std::string display = ::getenv("DISPLAY") ? ::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  auto quit = start({"--quit"});
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(exit_code(quit), 0);
}

TEST_F(QuendaTest, ALaterStartHandsOverAndQuitEndsBoth) {
  auto first = start({});
  // The whole log, read while the program runs: the calls of every window.
  std::promise<bool> main_called;
  auto calls = std::async(std::launch::async, [&first, &main_called] {
    std::vector<std::string> seen;
    bool told = false;
    for (;;) {
      auto line = first.errors->read_line();
      if (!line.ok() || !*line) break;
      if ((*line)->find("command ") == std::string::npos) continue;
      seen.push_back(**line);
      if (!told && (*line)->find("command get_state from main") != std::string::npos) {
        main_called.set_value(told = true);
      }
    }
    if (!told) main_called.set_value(false);
    return seen;
  });
  ASSERT_TRUE(main_called.get_future().get())
      << "the embedded page's first call reaches the backend";
  EXPECT_TRUE(window_titled("Quenda"));
  EXPECT_TRUE(window_titled("Quenda toast"));

  auto again = start({"--background"});
  EXPECT_EQ(exit_code(again), 0);
  auto quit = start({"--quit"});
  EXPECT_EQ(exit_code(quit), 0);
  EXPECT_EQ(exit_code(first), 0) << "the running instance shut down";
  // Only the main window and the editor's side list list clips: an overlay that mounted the main
  // page would list them too.
  for (const auto& call : calls.get()) {
    if (call.find("command list_clips ") != std::string::npos) {
      EXPECT_TRUE(call.find(" from main ") != std::string::npos ||
                  call.find(" from editor ") != std::string::npos)
          << call;
    }
  }
}

}  // namespace
}  // namespace quenda
