/*
 * Drives the updater's commands the way the window does: a fake shell passes an invocation to the
 * command bridge, the registered command runs, and the reply comes back as JSON. HTTPS and process
 * starts are fakes, so the tests can also assert that nothing was requested or launched.
 * Background work runs on a task runtime that must be idle before the objects it uses go away.
 */
#include "app/updater/commands.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/updater/tests/update_fixture.hpp"
#include "platform/fake/handoff.hpp"
#include "platform/fake/https.hpp"
#include "platform/fake/webview.hpp"

namespace quenda::updater {
namespace {

// Members are built in order and destroyed in reverse: the harness refers to the two fakes above
// it and the bridge to the runtime, so keep that order.
struct CommandsFixture {
  platform::fake::FakeHttpsClient https;
  platform::fake::FakeProcessHandoff handoff;
  testing::UpdaterHarness harness{UpdateEndpoint{"https://updates.example.test", "", {}}, https,
                                  handoff};
  platform::fake::FakeWebViewShell shell;
  app::TaskRuntime runtime;
  app::CommandBridge bridge{runtime};

  CommandsFixture() {
    shell.set_invoke_handler([this](platform::Invocation call) { bridge.handle(std::move(call)); });
    register_updater_commands(bridge, runtime, *harness.updater);
  }
  // Runs before any member is destroyed, so a job still in progress can't reach a bridge or
  // updater that is already gone.
  ~CommandsFixture() { runtime.wait_until_idle(); }
  platform::fake::Reply call(const std::string& name) {
    return shell.invoke_and_wait("main", name, "{}");
  }
};

TEST(UpdaterCommands, StateDownloadAndInstallBeforeAnyCheck) {
  CommandsFixture fixture;
  auto state = fixture.call("update_state");
  EXPECT_TRUE(state.ok);
  EXPECT_EQ(state.json, R"({"state":"idle","current":"1.2.1","latest":"","notes":[],"date":"",)"
                        R"("downloadBytes":0,"doneBytes":0,"message":"","canInstall":true})");

  // The command itself succeeds with null even though nothing was downloaded; the failure is
  // reported through the update state instead.
  auto download = fixture.call("update_download");
  EXPECT_TRUE(download.ok);
  EXPECT_EQ(download.json, "null");
  auto status = fixture.harness.updater->update_state();
  EXPECT_EQ(status.state, "available");
  EXPECT_EQ(status.message, "The download didn't finish. Check for updates first.");
  EXPECT_TRUE(fixture.https.requests().empty());

  // Unlike the download, a failed install is a failed reply. Its value is a JSON string, hence the
  // leading quote, and only the outer message is compared, not the cause after it.
  auto install = fixture.call("update_install");
  EXPECT_FALSE(install.ok);
  EXPECT_TRUE(install.json.starts_with("\"The update isn't downloaded yet.: ")) << install.json;
  EXPECT_TRUE(fixture.handoff.starts().empty());
  EXPECT_EQ(fixture.harness.quits, 0);
}

TEST(UpdaterCommands, AJobThatThrowsRepliesItsText) {
  CommandsFixture fixture;
  // This harness lends just its folders and clock to the updater built below, whose status
  // callback throws.
  testing::UpdaterHarness throwing(UpdateEndpoint{"https://updates.example.test", "", {}},
                                   fixture.https, fixture.handoff);
  platform::fake::FakeWebViewShell shell;
  app::CommandBridge bridge{fixture.runtime};
  shell.set_invoke_handler(
      [&bridge](platform::Invocation call) { bridge.handle(std::move(call)); });
  // Its status announcements fail, as a broken job would.
  auto updater = std::make_unique<Updater>(UpdaterServices{
      {"https://updates.example.test", "", {}},
      throwing.data,
      throwing.install / "quenda",
      platform::real_files(),
      fixture.https,
      fixture.handoff,
      throwing.clock,
      [](const records::UpdateStatus&) { throw std::runtime_error("the status went missing"); },
      {},
      {},
      {}});
  register_updater_commands(bridge, fixture.runtime, *updater);
  // The exception must end as a failed reply carrying its text; if it were lost, this wait would
  // have no reply to return.
  auto reply = shell.invoke_and_wait("main", "update_check", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, "\"the status went missing\"");
  // The updater, bridge and shell here are locals that are destroyed before the fixture, so its
  // own wait would come too late for them.
  fixture.runtime.wait_until_idle();
}

}  // namespace
}  // namespace quenda::updater
