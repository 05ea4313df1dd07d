/*
 * Checks the fake window shell and the responder that other tests build on. The fake keeps its
 * windows in memory, fails creation for a chosen label, and runs posted work until exit() gives
 * run() its result. A responder passes on its first reply, and one destroyed without a reply
 * reports a failure.
 */
#include "platform/fake/webview.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quenda::platform::fake {
namespace {

TEST(FakeWebViewShell, KeepsWindowsAndFailsOnDemand) {
  FakeWebViewShell shell;
  shell.set_scale(2.0);
  shell.fail_creation_of("hud");
  WindowSpec main;
  main.label = "main";
  main.inner_size = LogicalSize{1120, 720};
  ASSERT_TRUE(shell.create_window(main).ok());
  WindowSpec hud;
  hud.label = "hud";
  EXPECT_FALSE(shell.create_window(hud).ok());
  // The logical width times the scale: 1120 x 2.0 = 2240 pixels.
  EXPECT_EQ(shell.window("main")->width, 2240);
  EXPECT_FALSE(shell.show("hud").ok());
  ASSERT_TRUE(shell.focus("main").ok());
  EXPECT_TRUE(shell.window("main")->focused);
  EXPECT_EQ(shell.creation_order(), std::vector<std::string>{"main"});
}

TEST(FakeWebViewShell, ARunEndsWhenExitIsPostedFromAnotherThread) {
  FakeWebViewShell shell;
  int ran = 0;
  shell.post([&] { ++ran; });
  // The exit is posted from within posted work, so it is reached only if run() also takes work
  // added while it runs.
  std::thread other([&] { shell.post([&] { shell.exit(7); }); });
  EXPECT_EQ(shell.run(), 7);
  other.join();
  EXPECT_EQ(ran, 1);
}

TEST(Responder, RepliesOnceAndADroppedResponderFails) {
  std::vector<std::pair<bool, std::string>> replies;
  {
    Responder responder([&](bool ok, std::string json) { replies.emplace_back(ok, json); });
    responder.succeed("1");
    responder.fail("\"late\"");
    EXPECT_TRUE(responder.replied());
  }
  {
    // Leaving the scope destroys it unanswered, which must add the second entry to replies.
    Responder dropped([&](bool ok, std::string json) { replies.emplace_back(ok, json); });
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], std::make_pair(true, std::string("1")));
  EXPECT_FALSE(replies[1].first);
}

}  // namespace
}  // namespace quenda::platform::fake
