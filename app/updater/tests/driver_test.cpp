// The install hand-off through the command driver: a copy of the driver outside the build tree
// checks, downloads and installs from a loopback server, then acts as the update helper.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "app/updater/helper.hpp"
#include "app/updater/tests/update_fixture.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/fake/files.hpp"
#include "platform/fake/handoff.hpp"
#include "platform/fake/uninstall_entry.hpp"

namespace quenda::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Runs the real command driver as a child process and talks to it in JSON lines. Its settings and
// data live in a temporary folder, so a test can inspect the update folder afterwards.
class UpdateDriverTest : public ::testing::Test {
 protected:
  // The variables are set in the test process itself and overwrite existing values, so that the
  // programs it starts pick them up. The data variable is what places the update folder at
  // data/Quenda/update.
  void SetUp() override {
    for (auto [name, sub] :
         {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"HOME", "home"}}) {
      ::setenv(name, (folder / sub).c_str(), 1);
    }
  }

  // Runs the program, sending each line once the one before it has its reply. The replies'
  // values in order; the events' payloads are kept by name.
  std::vector<std::string> run(const fs::path& program, std::vector<std::string> arguments,
                               const std::vector<std::string>& lines) {
    auto start = testing::program_start(program, std::move(arguments));
    start.input = platform::StreamSetup::piped;
    start.output = platform::StreamSetup::piped;
    auto child = platform::real_process_launcher().start(start);
    EXPECT_TRUE(child.ok());
    // The expectation above doesn't stop the test, so return before the missing child is used;
    // callers then see no replies.
    if (!child.ok()) return {};
    std::vector<std::string> replies;
    for (const auto& line : lines) {
      EXPECT_TRUE(child->input->write(line + "\n").ok());
      // Reads until this line's reply arrives, since events may come first. If the output ends
      // early the loop stops without adding a reply, so the result can be shorter than the list of
      // lines.
      while (auto text = child->output->read_line()) {
        if (!text.ok() || !*text) break;
        auto parsed = json::parse(**text);
        EXPECT_TRUE(parsed.ok()) << **text;
        if (!parsed.ok()) break;
        // A message with an event key is an announcement; whatever else arrives is taken as the
        // reply to the line just sent.
        if (const auto* event = parsed->find("event")) {
          events.emplace_back(event->as_string(), json::to_compact(*parsed->find("payload")));
          continue;
        }
        // Success and value are joined into one string, for example "ok null", so that tests can
        // compare whole lists.
        replies.push_back(std::string(parsed->find("ok")->as_bool() ? "ok " : "failed ") +
                          json::to_compact(*parsed->find("value")));
        break;
      }
    }
    // End of input tells the driver that no more commands follow. The output is drained before the
    // wait, because a child blocked on a full pipe wouldn't exit. Events in that remainder are
    // discarded.
    child->input->close();
    auto rest = child->output->read_to_end();
    exit_status = child->process->wait().value();
    return replies;
  }

  // Must stay above the update path, whose initializer uses it.
  platform::testing::TemporaryFolder folder;
  fs::path update = folder / "data/Quenda/update";
  // Gathers events over all runs within a test and isn't cleared between them, so look for the
  // last match.
  std::vector<std::pair<std::string, std::string>> events;
  platform::ExitStatus exit_status;
};

// Runs the driver from where it was built. The download command still replies ok and reports its
// trouble in the state, while the install is refused outright.
TEST_F(UpdateDriverTest, ABuildTreeProgramDoesNotUpdateItself) {
  auto replies =
      run(QUENDA_CMD, {},
          {R"({"cmd":"update_download","args":{}})", R"({"cmd":"update_install","args":{}})"});
  EXPECT_EQ(replies,
            (std::vector<std::string>{
                "ok null", "failed \"This is a development build, so it can't update itself.\""}));
  // A download before any check asks for one.
  std::string last_update;
  // Later announcements overwrite earlier ones, which leaves the final state.
  for (const auto& [name, payload] : events) {
    if (name == "update://state") last_update = payload;
  }
  EXPECT_NE(last_update.find(R"("message":"The download didn't finish. Check for updates first.")"),
            std::string::npos)
      << last_update;
  EXPECT_NE(last_update.find(R"("canInstall":false)"), std::string::npos) << last_update;
  EXPECT_NE(last_update.find(R"("state":"available")"), std::string::npos) << last_update;
}

// Goes through the whole update with real processes: check, download and install from a local
// server, then the helper's swap after the driver has exited.
TEST_F(UpdateDriverTest, InstallsThroughTheHelperAndStartsTheNewProgram) {
  fs::path install = folder / "install";
  fs::create_directories(install);
  // The copy lies outside the build tree, so it isn't taken for a development build and may update
  // itself.
  fs::copy_file(QUENDA_CMD, install / "quenda-cmd");
  auto replies = run(install / "quenda-cmd", {}, {R"({"cmd":"update_install","args":{}})"});
  // Stops here on a wrong count, because the next line indexes the list.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].starts_with("failed \"The update isn't downloaded yet.: ")) << replies[0];

  testing::UpdateServer server;
  testing::KeyPair keys;
  testing::Release release;
  fs::path started = folder / "started.txt";
  // The new program is a shell script that writes its working directory to a file. That shows both
  // that it was started and from where.
  release.files = {{"quenda", "#!/bin/sh\necho \"$PWD\" > '" + started.string() + "'\n"},
                   {"bin/x.dll", "library 1.3.0"}};
  release.publish(server, keys);
  // Nothing of an earlier hand-off stays beside the new helper.
  testing::write_file(update / "helper/left-behind.so", "from an earlier hand-off");
  replies =
      run(install / "quenda-cmd",
          {"--update-url", server.url(), "--update-key", keys.public_hex(), "--update-ca",
           testing::Certificate::shared().cert.string()},
          {R"({"cmd":"update_state","args":{}})", R"({"cmd":"update_check","args":{}})",
           R"({"cmd":"update_download","args":{}})", R"({"cmd":"update_install","args":{}})"});
  // One reply per command is required before the entries are indexed.
  ASSERT_EQ(replies.size(), 4u);
  // Values come back with their keys sorted.
  EXPECT_TRUE(replies[0].starts_with("ok {") &&
              replies[0].find("\"state\":\"idle\"") != std::string::npos &&
              replies[0].find("\"current\":\"1.2.1\"") != std::string::npos)
      << replies[0];
  EXPECT_EQ(replies[1], "ok null");
  EXPECT_EQ(replies[2], "ok null");
  EXPECT_EQ(replies[3], "ok null");
  EXPECT_TRUE(exit_status.success());
  std::string last_update;
  for (const auto& [name, payload] : events) {
    if (name == "update://state") last_update = payload;
  }
  // The last state seen must be installing; what happens afterwards is the helper's work and shows
  // up in files, not in events.
  EXPECT_NE(last_update.find("\"state\":\"installing\""), std::string::npos) << last_update;

  // The helper waits for the driver, swaps the files and starts the new program.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The helper isn't a child of this test and can't be waited for, so poll for the file the new
  // program writes, for 60 seconds at most.
  while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(update / "result.json"), R"({"ok":true,"version":"1.3.0","message":""})");
  EXPECT_EQ(read_file(install / "bin/x.dll"), "library 1.3.0");
  // The new program has to start with the install folder as its working directory.
  EXPECT_EQ(read_file(started), install.string() + "\n");
  EXPECT_TRUE(fs::exists(update / "helper/quenda-update"));
  // The helper folder is emptied before the new helper is placed there, so an old library can't be
  // picked up beside it.
  EXPECT_FALSE(fs::exists(update / "helper/left-behind.so"));
  auto plan = record::read_text<records::Plan>(read_file(update / "plan.json"));
  ASSERT_TRUE(plan.ok());
  // The plan must name a process, or the helper would have nothing to wait for before it replaces
  // files.
  EXPECT_NE(plan->pid, 0u);
}

// Runs the swap once in full to learn its sequence of file operations, then again with a stop
// right after the second file is replaced. A normal start of the driver must then complete it.
TEST_F(UpdateDriverTest, TheDriversStartFinishesASwapThatWasStopped) {
  fs::path install = folder / "install";
  records::Plan plan;
  plan.dest = install.string();
  plan.staging = (update / "1.3.0").string();
  plan.version = "1.3.0";
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
  // Restores the state before the swap. The manifest goes too, since a finished swap leaves one
  // behind, and the second run has to repeat the same operations for the counted position to hold.
  auto put_old_files = [&] {
    for (const auto& name : names)
      testing::write_file(install / name, "old " + name);
    fs::remove(install / "install-manifest.json");
  };
  put_old_files();
  // Staged files are stored under the hash of their content, not their name. They are written once
  // and serve both runs, so the swap has to leave them in place.
  for (const auto& name : names) {
    std::string fresh = "new " + name;
    testing::write_file(update / "1.3.0" / testing::sha256_hex(fresh), fresh);
    plan.changed.push_back({name, fresh.size(), testing::sha256_hex(fresh)});
    plan.all_files.push_back(name);
  }
  platform::fake::FakeProcessHandoff handoff;
  platform::fake::FakeUninstallEntry entry;
  testing::FakeClock clock;
  // Where the second file is replaced, then the same swap stopped just after it.
  platform::fake::FakeFiles counting;
  ASSERT_TRUE(apply_update(plan, update, {counting, handoff, entry, clock}).ok());
  auto calls = counting.calls();
  // Finds the rename that moves b.txt.quenda-new into place, identified by its source path.
  auto second = std::find(
      calls.begin(), calls.end(),
      std::pair{platform::fake::FileOperation::rename, fs::path(install / "b.txt.quenda-new")});
  // Without this check a missing rename would turn into a meaningless stop position below.
  ASSERT_NE(second, calls.end());
  put_old_files();
  platform::fake::FakeFiles stopped;
  // The index counts from zero, so one is added to let the rename itself through: if it is call 7,
  // eight calls are allowed.
  stopped.stop_after(static_cast<std::size_t>(second - calls.begin()) + 1);
  (void)apply_update(plan, update, {stopped, handoff, entry, clock});
  // Confirms that the swap really stopped halfway, with the second file new and the third still
  // old; otherwise the recovery below would prove nothing.
  ASSERT_EQ(read_file(install / "b.txt"), "new b.txt");
  ASSERT_EQ(read_file(install / "c.txt"), "old c.txt");
  // The journal names this process, which lives on: it stands for a helper that was killed.
  std::string journal = read_file(update / kSwapJournalName);
  std::string own = "\"helper\":" + std::to_string(::getpid());
  ASSERT_NE(journal.find(own), std::string::npos) << journal;
  // Replaces the process number with 0, so the driver doesn't take the swap for one that a live
  // helper is still working on.
  testing::write_file(update / kSwapJournalName,
                      journal.replace(journal.find(own), own.size(), "\"helper\":0"));

  // Any command would do: recovery belongs to the start, and the single reply shows that the
  // driver came up normally afterwards.
  EXPECT_TRUE(run(QUENDA_CMD, {}, {R"({"cmd":"update_state","args":{}})"}).size() == 1);
  for (const auto& name : names)
    EXPECT_EQ(read_file(install / name), "new " + name);
  EXPECT_EQ(read_file(update / "result.json"), R"({"ok":true,"version":"1.3.0","message":""})");
  // The journal marks an unfinished swap, so it must be gone once recovery is complete.
  EXPECT_FALSE(fs::exists(update / kSwapJournalName));
}

}  // namespace
}  // namespace quenda::updater
