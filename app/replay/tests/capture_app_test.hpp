/*
 * Runs a test against its own fake program, which lives on after the test, and ends its engines
 * and joins its threads at teardown.
 */
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app/engine_host/testing/parsed.hpp"
#include "app/replay/capture_control.hpp"
#include "app/replay/tests/fake_capture_app.hpp"

namespace quenda::app {

using ::testing::ElementsAre;
using testing::EngineAnswer;
using ::testing::IsEmpty;
using testing::parsed;
using testing::Toast;
using namespace std::chrono_literals;

namespace testing {

// Capture control in a fake program, finished after each test.
class CaptureAppTest : public ::testing::Test {
 protected:
  void TearDown() override { app.finish(); }

  // A failed assertion returns from this helper only, so callers that must not go on check
  // HasFatalFailure().
  void start_active() {
    auto started = start_capture(app);
    ASSERT_TRUE(started.ok()) << started.error().text();
  }

  FakeCaptureApp& app = new_capture_app();
};

}  // namespace testing
}  // namespace quenda::app
