// The export runner against a scripted FFmpeg stand-in: progress, outcomes, cancels.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/editor/runner.hpp"
#include "app/editor/tests/editor_fixture.hpp"

namespace quenda::editor {
namespace {

using namespace testing;

TEST(ProgressTest, OutTimeLinesBecomeFractionsOfTheDuration) {
  struct Case {
    const char* line;
    std::optional<double> fraction;
  };
  // Against 10 s, 5,000,000 microseconds are 0.5. Values past the end or below zero are clamped to
  // 1 and 0, spaces around the number are allowed, and other keys or text that is no number give
  // nothing.
  const Case cases[] = {
      {"out_time_us=5000000", 0.5},    {"out_time_us=20000000", 1.0},
      {"out_time_us=-7", 0.0},         {"out_time_us=N/A", std::nullopt},
      {"out_time_us= 2500000 ", 0.25}, {"out_time_ms=5000000", std::nullopt},
      {"out_time_us=", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(progress_fraction(c.line, 10), c.fraction) << c.line;
}

TEST(ProgressTest, TheLastLineWithTextIsTheFailure) {
  EXPECT_EQ(failure_sentence("a\nb\n\n  \n"), "b");
  // Lines of white space alone are passed over, but the chosen line keeps its own indentation.
  // With no text at all the fixed sentence is used.
  EXPECT_EQ(failure_sentence("  indented last"), "  indented last");
  EXPECT_EQ(failure_sentence(""), "Export failed");
  EXPECT_EQ(failure_sentence(" \n\t\n"), "Export failed");
}

TEST(ProgressTest, TheSoftwareRetryChangesTheEncoderAndItsPreset) {
  // Only the first -preset after the swap is changed; the second keeps its "x".
  EXPECT_EQ(
      software_retry_args({"-c:v", "h264_nvenc", "-b:v", "1", "-preset", "p5", "-preset", "x"}),
      (std::vector<std::string>{"-c:v", "libx264", "-b:v", "1", "-preset", "veryfast", "-preset",
                                "x"}));
  // A preset is not added where there was none, and one that comes without an encoder to replace
  // stays as it is.
  EXPECT_EQ(software_retry_args({"-c:v", "h264_nvenc"}),
            (std::vector<std::string>{"-c:v", "libx264"}));
  EXPECT_EQ(software_retry_args({"-preset", "p5"}), (std::vector<std::string>{"-preset", "p5"}));
}

class RunnerTest : public EditorTest {
 protected:
  // Runs a job with the arguments; its outcome as "ok" or the error text.
  // `started` is set by the first progress line, which comes after the job holds its child.
  std::string run(std::vector<std::string> arguments, std::vector<double>* fractions = nullptr,
                  std::atomic<bool>* started = nullptr) {
    // The duration is fixed at 10 s, so a line with out_time_us=5000000 reports 0.5. The call
    // returns when the job is over, so the references captured here stay valid.
    auto outcome = editor.runner.run_ffmpeg_job(std::move(arguments), 10, [&](double fraction) {
      if (fractions) fractions->push_back(fraction);
      if (started) *started = true;
    });
    return outcome ? "ok" : outcome.error().text();
  }
  // The wait lasts up to 30 s. ASSERT_TRUE needs a function that returns void, and a failure
  // leaves this helper only, not the test that called it.
  static void wait_for(const std::atomic<bool>& started) {
    for (int i = 0; i < 3000 && !started; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(started);
  }
  // The pid the stand-in wrote for the named job.
  pid_t pid_of(const std::string& job) {
    std::ifstream in(logged.scratch() / (job + ".pid"));
    // The pid stays 0 if the file cannot be read. kill(0, 0) addresses the caller's own process
    // group and succeeds, so the check for a vanished child then fails instead of passing by
    // accident.
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
};

TEST_F(RunnerTest, ProgressAndOutcomesFollowTheChild) {
  logged.hook("ffmpeg", R"(case "$1" in
    progress) printf 'out_time_us=5000000\nspeed=1x\nout_time_us=N/A\nout_time_us=99000000\n'
              echo 'a warning' >&2; exit 0;;
    lines) printf 'a\nb\n\n  \n' >&2; exit 1;;
    silent) exit 1;;
  esac)");
  std::vector<double> fractions;
  EXPECT_EQ(run({"progress"}, &fractions), "ok");
  // The N/A and speed lines cause no callback, and 99 s of a 10 s job is clamped to 1.0. Text on
  // the error output does not matter when the exit code is 0.
  EXPECT_EQ(fractions, (std::vector<double>{0.5, 1.0}));
  EXPECT_EQ(run({"lines"}), "b");
  EXPECT_EQ(run({"silent"}), "Export failed");
}

TEST_F(RunnerTest, AProgramThatCannotStartGivesTheSystemsText) {
  fs::remove(logged.runtime() / "ffmpeg" / "ffmpeg");
  const std::string outcome = run({"x"});
  EXPECT_NE(outcome, "ok");
  // "Export failed" is kept for a child that ran and wrote nothing, so a failed start must be told
  // apart from it.
  EXPECT_NE(outcome, "Export failed");
}

TEST_F(RunnerTest, ACancelStopsTheJobAndReapsItsChild) {
  // The pid is written before the progress line, so it can be read once `started` is set. exec
  // keeps the process id, so the pid is that of the sleep.
  logged.hook("ffmpeg",
              "echo $$ > \"$here/../../$1.pid\"; echo out_time_us=1000000; exec sleep 60");
  editor.runner.cancel_export();  // nothing runs: nothing happens
  std::string outcome;
  std::atomic<bool> started = false;
  std::thread job([&] { outcome = run({"long"}, nullptr, &started); });
  wait_for(started);
  const pid_t pid = pid_of("long");
  editor.runner.cancel_export();
  // The second cancel may meet a job that is already ending and must change neither the outcome
  // nor the reaping.
  editor.runner.cancel_export();
  job.join();
  EXPECT_EQ(outcome, "Export was cancelled");
  // Signal 0 sends nothing and only asks whether the process exists. A zombie still exists, so an
  // error here shows that the child was also waited for.
  EXPECT_NE(::kill(pid, 0), 0) << "the child is still there, at least as a zombie";
}

TEST_F(RunnerTest, OverlappingJobsKeepTheirOwnOutcomesAndACancelStopsTheLatest) {
  logged.hook("ffmpeg", R"(echo out_time_us=1
    case "$1" in
      first) sleep 1; echo 'first failed' >&2; exit 3;;
      second) exec sleep 60;;
      third) exit 0;;
    esac)");
  std::string first, second;
  std::atomic<bool> first_started = false, second_started = false;
  std::thread a([&] { first = run({"first"}, nullptr, &first_started); });
  // Waiting for the first job's progress fixes the order, so that "second" is certain to be the
  // later of the two.
  wait_for(first_started);
  std::thread b([&] { second = run({"second"}, nullptr, &second_started); });
  wait_for(second_started);
  // The third job starts last but ends while the second still runs. Its end must not leave the
  // runner without a job to cancel: the latest one still running is the second.
  EXPECT_EQ(run({"third"}), "ok");
  editor.runner.cancel_export();
  a.join();
  b.join();
  // The first job ends by its own exit code 3 and keeps its own error line, although a cancel was
  // sent while other jobs overlapped with it.
  EXPECT_EQ(first, "first failed");
  EXPECT_EQ(second, "Export was cancelled");
}

}  // namespace
}  // namespace quenda::editor
