#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/testing/test_services.hpp"

namespace quenda::testing {

// Tests that share one PulseAudio of their own with a "Speakers" null sink; PULSE_SERVER names it.
class SpeakersSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestSoundServer(
        std::vector<std::pair<std::string, std::string>>{{"speakers", "Speakers"}});
    ::setenv("PULSE_SERVER", server_->server().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static inline TestSoundServer* server_ = nullptr;
};

}  // namespace quenda::testing
