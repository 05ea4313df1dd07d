// The following's queries of the system asked on a thread of their own.
#include "engine/capture/background_queries.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/testing/test_services.hpp"

namespace quenda::engine {
namespace {

using namespace std::chrono_literals;
using quenda::testing::eventually;

// A system whose answers the test holds back until it lets them go, as a loaded machine does.
class HeldSystem {
 public:
  // The callbacks keep a pointer to this object, so it must outlive whatever asks them.
  System system() {
    return {.foreground =
                [this] {
                  // Counted before the wait, so a test can see that a query has begun while its
                  // answer is still held back.
                  ++asked_foreground;
                  wait();
                  return Foreground{.exe = "game"};
                },
            .app_audio = {.processes =
                              [this] {
                                ++asked_processes;
                                wait();
                                return std::set<std::string>{"game"};
                              },
                          .audible =
                              [this] {
                                wait();
                                return std::vector<std::string>{"player"};
                              },
                          .session_programs =
                              [this](std::string_view device) {
                                // The answer repeats the device asked about, which lets a test
                                // tell one device's answer from another's.
                                wait();
                                return std::vector<std::string>{std::string(device)};
                              }}};
  }
  // To be called once per object, as a promise set twice throws. Queries begun later do not wait,
  // since the shared future stays ready.
  void let_go() { answers_.set_value(); }

  // Atomic because the queries count on their own thread while the test reads.
  std::atomic<int> asked_foreground = 0;
  std::atomic<int> asked_processes = 0;

 private:
  void wait() { held_.wait(); }
  // Declared before the future, whose initializer takes it from this promise.
  std::promise<void> answers_;
  std::shared_future<void> held_ = answers_.get_future().share();
};

TEST(BackgroundQueries, AReaderNeverWaitsForAQueryUnderWay) {
  HeldSystem held;
  BackgroundQueries queries(held.system(), 5ms);
  EXPECT_EQ(queries.foreground(), Foreground{});
  // Once the count is 1 the query is stuck in its wait, so the reads below surely happen while it
  // is under way.
  ASSERT_TRUE(eventually([&] { return held.asked_foreground == 1; }));
  // Read on another thread, bounded: a reader that waited for the query would hang here.
  auto read = std::async(std::launch::async, [&] {
    return std::tuple(queries.foreground(), queries.processes(), queries.audible(),
                      queries.session_programs("sink"));
  });
  bool answered = read.wait_for(quenda::testing::scaled(5s)) == std::future_status::ready;
  // Let go before the assertion: a failed one returns from the test, and destroying the async
  // future waits for its reader, which would hang if that reader were waiting for the held query.
  held.let_go();
  ASSERT_TRUE(answered);
  auto [foreground, processes, audible, on_device] = read.get();
  EXPECT_EQ(foreground, Foreground{});
  EXPECT_TRUE(processes.empty());
  EXPECT_TRUE(audible.empty());
  EXPECT_TRUE(on_device.empty());
  // The reads are repeated until the answers have come in, as a single read may still find the
  // empty values.
  EXPECT_TRUE(eventually([&] {
    return queries.foreground().exe == "game" &&
           queries.processes() == std::set<std::string>{"game"} &&
           queries.audible() == std::vector<std::string>{"player"} &&
           queries.session_programs("sink") == std::vector<std::string>{"sink"};
  }));
}

TEST(BackgroundQueries, OnlyWhatIsReadIsAskedAndTheDeviceIsTheOneRead) {
  HeldSystem held;
  held.let_go();
  BackgroundQueries queries(held.system(), 1ms);
  // Three queries of the foreground leave time for one of the processes to show up, if reading one
  // thing also asked the other.
  ASSERT_TRUE(eventually([&] {
    queries.foreground();
    return held.asked_foreground >= 3;
  }));
  EXPECT_EQ(held.asked_processes, 0);
  EXPECT_TRUE(eventually(
      [&] { return queries.session_programs("one") == std::vector<std::string>{"one"}; }));
  // An answer for another device is not this one's.
  EXPECT_TRUE(queries.session_programs("two").empty());
  // Reading the new device is what gets it asked about, so its answer follows after the first,
  // empty read.
  EXPECT_TRUE(eventually(
      [&] { return queries.session_programs("two") == std::vector<std::string>{"two"}; }));
}

TEST(BackgroundQueries, TheSystemAnsweredInBackgroundKeepsItsOtherQuestions) {
  HeldSystem held;
  held.let_go();
  System asked = held.system();
  // The held system leaves this query unset, so a 7 can only come from here, passed through the
  // wrapper.
  asked.high_performance_adapter = [] { return 7u; };
  System answered = asked_in_background(std::move(asked), 1ms);
  EXPECT_EQ(answered.high_performance_adapter(), 7u);
  // The first read may come before the background answer and find an empty set.
  EXPECT_TRUE(eventually([&] { return answered.app_audio.processes().contains("game"); }));
}

}  // namespace
}  // namespace quenda::engine
