/*
 * Runs real shell commands through MediaTools to check the ways it starts a child: capture gathers
 * both streams and the status, wait gives only the status, and stream hands over the live output.
 * The last test covers a program that does not exist.
 */
#include <gtest/gtest.h>

#include <array>

#include "app/media/tools.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::media {
namespace {

class MediaChildrenTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryFolder folder;
  MediaTools tools{folder / "runtime", folder / "data", platform::real_files(),
                   platform::real_process_launcher()};
};

TEST_F(MediaChildrenTest, CaptureCollectsBothStreamsAndTheStatus) {
  // Exit code 3 still makes an ok result: how the child ended is told by its status, not by the
  // error.
  auto run = tools.capture("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(run->output, "out\n");
  EXPECT_EQ(run->errors, "err\n");
  EXPECT_EQ(run->status.code, 3);

  auto quiet = tools.capture("/bin/sh", {"-c", "echo only-out"});
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet->errors, "");
  EXPECT_TRUE(quiet->status.success());
}

TEST_F(MediaChildrenTest, WaitTakesTheStatusAndStreamHandsOverTheOutput) {
  auto waited = tools.wait("/bin/sh", {"-c", "echo ignored; exit 0"});
  ASSERT_TRUE(waited.ok());
  EXPECT_TRUE(waited->success());

  auto child = tools.stream("/bin/sh", {"-c", "echo one; echo two; echo e >&2"}, true);
  ASSERT_TRUE(child.ok());
  // The collector takes over the error stream, which leaves the test free to read the output line
  // by line.
  OutputCollector errors(std::move(child->errors));
  EXPECT_EQ(*child->output->read_line(), std::optional<std::string>("one"));
  EXPECT_EQ(*child->output->read_line(), std::optional<std::string>("two"));
  EXPECT_EQ(errors.take(), "e\n");
  EXPECT_TRUE(child->process->wait()->success());
}

TEST_F(MediaChildrenTest, AMissingProgramFailsToStartAndNothingIsCollected) {
  // The temporary folder has no "runtime" in it, so neither tool can be found.
  EXPECT_FALSE(tools.capture(tools.ffprobe_path(), {"-version"}).ok());
  EXPECT_FALSE(tools.wait(tools.ffmpeg_path(), {"-version"}).ok());
  OutputCollector nothing(nullptr);
  EXPECT_EQ(nothing.take(), "");
}

}  // namespace
}  // namespace quenda::media
