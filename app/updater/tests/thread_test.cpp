/*
 * Runs the updater's background loop on the test's own thread, with a fake clock in place of real
 * waiting. Each sleep calls a hook, which is where a test looks at the state, changes what is
 * published or throws to end the loop. What the loop did is then read from the recorded sleeps,
 * the requests, the toasts, the update status and the update folder. Most tests use a fake HTTPS
 * client; the last one downloads from a local server on a second thread, so there the hook is
 * entered from two threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/updater/helper.hpp"
#include "app/updater/tests/update_fixture.hpp"
#include "platform/fake/handoff.hpp"
#include "platform/fake/https.hpp"

namespace quenda::updater {
namespace {

namespace fs = std::filesystem;

using std::chrono::seconds;
using testing::Toast;
using testing::UpdaterHarness;

constexpr char kBase[] = "https://updates.example.test";

// Ends the update thread from its fake clock once it has slept enough.
struct ThreadStopped {};

// The order of the fields matters: the initializer of `harness` uses `https`, `handoff` and
// `keys`, so they must be declared before it.
struct ThreadRun {
  platform::fake::FakeHttpsClient https;
  platform::fake::FakeProcessHandoff handoff;
  testing::KeyPair keys;
  UpdaterHarness harness{UpdateEndpoint{kBase, keys.public_hex(), {}}, https, handoff};

  // Signs the very text it serves, so manifest and signature always match. A second call replaces
  // the first release. No file contents are served, which is enough for a check but not for a
  // download.
  void publish(const std::string& version) {
    testing::Release release;
    release.version = version;
    std::string manifest = release.manifest_text();
    https.serve(std::string(kBase) + "/latest.json", manifest);
    https.serve(std::string(kBase) + "/latest.json.sig", keys.sign_hex(manifest));
  }
  // Runs the thread until it has slept `sleeps` times, calling `at_sleep` before each.
  void run(std::size_t sleeps, std::function<void(std::size_t)> at_sleep = {}) {
    // The clock has already recorded the current sleep when it calls this, so `count` starts at 1.
    // The throw comes at the start of the last sleep, so whatever the loop does after that sleep
    // never runs: with `sleeps` at 2, only the work up to the second sleep is seen.
    harness.clock.on_sleep = [this, sleeps, at_sleep](auto) {
      std::size_t count = harness.clock.sleeps().size();
      if (at_sleep) at_sleep(count);
      if (count >= sleeps) throw ThreadStopped{};
    };
    EXPECT_THROW(harness.updater->run_update_thread(), ThreadStopped);
  }
  // Copies the list under the lock that guards it.
  std::vector<Toast> toasts() {
    std::lock_guard lock(harness.said.mutex);
    return harness.said.toasts;
  }
};

// The toast gives 1.2.1 although the outcome file says 1.3.0, so its version isn't taken from that
// file.
TEST(UpdateThread, ReportsASuccessfulUpdateAndClearsTheFolderAfterFiveSeconds) {
  ThreadRun thread;
  fs::path update = thread.harness.data / "update";
  testing::write_file(update / "result.json",
                      "{\"ok\":true,\"version\":\"1.3.0\",\"message\":\"\"}");
  testing::write_file(update / "1.3.0/staged", "x");
  // The folder must still be there at the first sleep, the one of five seconds, and be gone by the
  // second.
  thread.run(2, [&](std::size_t count) {
    if (count == 1) {
      EXPECT_TRUE(fs::exists(update));
    }
  });
  EXPECT_EQ(thread.toasts(),
            (std::vector<Toast>{{"success", "Quenda updated", "You're on version 1.2.1"}}));
  EXPECT_FALSE(fs::exists(update));
  EXPECT_EQ(thread.harness.updater->update_state().state, "idle");
}

// Two sleeps are as many as the test above needs to see the folder cleared; here the journal,
// which a recovery reads, must outlast them.
TEST(UpdateThread, KeepsTheUpdateFolderWhileASwapJournalIsLeft) {
  ThreadRun thread;
  fs::path update = thread.harness.data / "update";
  testing::write_file(update / kSwapJournalName, "{}");
  thread.run(2);
  EXPECT_TRUE(fs::exists(update / kSwapJournalName));
}

// One sleep is enough because the outcome is reported before the first one. The reason for the
// failure goes into the status message, not the toast.
TEST(UpdateThread, ReportsAFailedUpdate) {
  ThreadRun thread;
  testing::write_file(thread.harness.data / "update/result.json",
                      "{\"ok\":false,\"version\":\"1.3.0\",\"message\":\"replace file: locked\"}");
  thread.run(1);
  EXPECT_EQ(thread.toasts(), (std::vector<Toast>{{"warning", "The update didn't install",
                                                  "Quenda is still on the previous version. Try "
                                                  "again from Settings."}}));
  auto status = thread.harness.updater->update_state();
  EXPECT_EQ(status.state, "idle");
  EXPECT_EQ(status.message, "The last update didn't install. replace file: locked");
}

TEST(UpdateThread, AnUnreadableOutcomeShowsNothing) {
  ThreadRun thread;
  testing::write_file(thread.harness.data / "update/result.json", "{\"ok\":");
  thread.run(1);
  EXPECT_TRUE(thread.toasts().empty());
}

// The first two sleeps, 5 + 25, make the thirty seconds, and 21600 seconds are six hours. Each
// check makes two requests, so the counts stay at 0 for two sleeps and then read 2, 4 and 6.
TEST(UpdateThread, ChecksThirtySecondsAfterStartThenEverySixHours) {
  ThreadRun thread;
  thread.publish("1.3.0");
  std::vector<std::size_t> requests_at_sleep;
  thread.run(5, [&](std::size_t) { requests_at_sleep.push_back(thread.https.requests().size()); });
  EXPECT_EQ(thread.harness.clock.sleeps(),
            (std::vector<std::chrono::steady_clock::duration>{
                seconds(5), seconds(25), seconds(21600), seconds(21600), seconds(21600)}));
  EXPECT_EQ(requests_at_sleep, (std::vector<std::size_t>{0, 0, 2, 4, 6}));
  // 1.3.0 found three times is announced once.
  EXPECT_EQ(
      thread.toasts(),
      (std::vector<Toast>{{"neutral", "Quenda 1.3.0 is available", "Open Settings to update"}}));
}

TEST(UpdateThread, ANewerVersionIsAnnouncedAgain) {
  ThreadRun thread;
  thread.publish("1.3.0");
  // The third sleep follows the first check, so 1.3.1 replaces 1.3.0 just in time for the second
  // check, which ends before the fourth sleep.
  thread.run(4, [&](std::size_t count) {
    if (count == 3) thread.publish("1.3.1");
  });
  EXPECT_EQ(
      thread.toasts(),
      (std::vector<Toast>{{"neutral", "Quenda 1.3.0 is available", "Open Settings to update"},
                          {"neutral", "Quenda 1.3.1 is available", "Open Settings to update"}}));
}

TEST(UpdateThread, NoCheckWhileCheckingIsOff) {
  ThreadRun thread;
  thread.publish("1.3.0");
  thread.harness.check_updates = false;
  // With checking on, four sleeps would take in two checks.
  thread.run(4);
  EXPECT_TRUE(thread.https.requests().empty());
  EXPECT_TRUE(thread.toasts().empty());
}

TEST(UpdateStatus, ProgramsInADevelopmentTreeCannotInstall) {
  platform::testing::TemporaryFolder folder;
  platform::fake::FakeHttpsClient https;
  platform::fake::FakeProcessHandoff handoff;
  testing::FakeClock clock;
  auto can_install = [&](const fs::path& program) {
    return Updater(UpdaterServices{{},
                                   folder.path(),
                                   program,
                                   platform::real_files(),
                                   https,
                                   handoff,
                                   clock,
                                   {},
                                   {},
                                   {},
                                   {}})
        .update_state()
        .can_install;
  };
  fs::create_directories(folder / "release" / "Target-x");
  EXPECT_TRUE(can_install(folder / "release/quenda"));
  // A folder whose name merely begins with `Target` must not count as a development tree.
  EXPECT_TRUE(can_install(folder / "release/Target-x/quenda"));
  EXPECT_FALSE(can_install(folder / "Target/debug/quenda"));
  EXPECT_FALSE(can_install("quenda"));
  EXPECT_FALSE(can_install(""));
  // This path was installable above; the marker file beside the program is all that changed.
  testing::write_file(folder / "release" / kDevelopmentMarker, "");
  EXPECT_FALSE(can_install(folder / "release/quenda"));
}

TEST(UpdateThread, ADownloadStartedInTheFirstSecondsKeepsItsFolder) {
  testing::UpdateServer server;
  testing::KeyPair keys;
  platform::fake::FakeProcessHandoff handoff;
  testing::Release release;
  release.files = {{"quenda", "program 1.3.0"}};
  release.publish(server, keys);
  UpdaterHarness harness(
      UpdateEndpoint{server.url(), keys.public_hex(), testing::Certificate::shared().cert},
      platform::real_https_client(), handoff);
  ASSERT_TRUE(harness.updater->check_for_update());
  std::string object = "/objects/" + testing::sha256_hex("program 1.3.0") + ".gz";
  // Holds back the file's response so that the download is still under way when the loop wakes
  // from its first sleep.
  server.script("{\"" + object + "\":{\"delay\":2}}");
  std::thread download;
  auto runner = std::this_thread::get_id();
  harness.clock.on_sleep = [&](auto) {
    // Without this return, a wait in the download could throw `ThreadStopped` on its own thread,
    // where nothing catches it and the whole process would end.
    if (std::this_thread::get_id() != runner) return;  // the download's own waits
    std::size_t count = harness.clock.sleeps().size();
    if (count == 1) {
      download = std::thread([&] { harness.updater->download_update(); });
      auto asked = [&] {
        auto all = server.requests();
        return std::find(all.begin(), all.end(), object) != all.end();
      };
      // Waits in real time until the server has been asked for the file. Only then does the first
      // sleep end, so the loop's clearing step falls in the middle of the download.
      while (!asked())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The download's waits are recorded in the same list, so the loop's second sleep may find a
    // count above 2.
    if (count >= 2) throw ThreadStopped{};
  };
  EXPECT_THROW(harness.updater->run_update_thread(), ThreadStopped);
  // The download uses `harness` and must end before its result is checked; destroying a thread
  // that was not joined would also end the process.
  download.join();
  EXPECT_EQ(harness.updater->update_state().state, "ready");
  EXPECT_TRUE(fs::exists(harness.data / "update/plan.json"));
}

}  // namespace
}  // namespace quenda::updater
