/*
 * Exercises how a later start hands its command line to the instance already running, over a Unix
 * socket in a folder below XDG_RUNTIME_DIR. The fixture points that variable at a fresh temporary
 * folder for each test, so the tests meet neither a real instance nor one another. Proper later
 * starts go through claim(), while misbehaving clients write to instance.sock themselves, which
 * needs a first claim to have made the socket. The message encoding and the fake are tested
 * without the fixture.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "platform/fake/single_instance.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::platform {
namespace {

using Claim = SingleInstance::Claim;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = ::getenv("XDG_RUNTIME_DIR");
    // Stays empty when the variable was not set, so TearDown can tell an unset variable from an
    // empty one and unset it again.
    if (old) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // Sends raw bytes to the running instance's socket, as a misbehaving client would.
  void send_raw(const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (runtime / "test.quenda" / "instance.sock").string();
    // Copies the terminating zero too. The path must fit sun_path, which holds 108 bytes on Linux.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // The read blocks until the instance answers or closes the connection, so one bad message is
    // dealt with before the next is sent.
    char ack;
    ::recv(fd, &ack, 1, 0);
    ::close(fd);
  }

  // Built before SetUp and destroyed after TearDown, so the variable is restored before the folder
  // it named is removed.
  testing::TemporaryFolder runtime;
  std::optional<std::string> saved_;
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsCommandLineToTheRunningOne) {
  // A promise takes one value: had a bad message reached the callback, it would have taken the
  // place of the real command line checked below.
  std::promise<std::pair<std::vector<std::string>, std::string>> received;
  auto first = make_single_instance("test.quenda");
  auto claimed = first->claim({"/usr/bin/quenda"}, "/home", [&](auto args, auto folder) {
    received.set_value({std::move(args), std::move(folder)});
  });
  ASSERT_TRUE(claimed.ok()) << claimed.error().text();
  EXPECT_EQ(*claimed, Claim::running);

  struct stat info {};
  ASSERT_EQ(::stat((runtime / "test.quenda").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Garbage, a non-string element and an oversized message are dropped; the listener goes on.
  send_raw("not json");
  send_raw("[\"/\", 5]");
  send_raw("[\"" + std::string(70000, 'a') + "\"]");

  auto second = make_single_instance("test.quenda");
  auto handed =
      second->claim({"/usr/bin/quenda", "--quit", "ünïcode \"quoted\""}, "/tmp",
                    [](auto, auto) { FAIL() << "a second start is not the running one"; });
  ASSERT_TRUE(handed.ok()) << handed.error().text();
  EXPECT_EQ(*handed, Claim::handed_over);
  // Blocks until the first instance's callback has run, which may be after the second claim
  // returned.
  auto [args, folder] = received.get_future().get();
  EXPECT_EQ(args, (std::vector<std::string>{"/usr/bin/quenda", "--quit", "ünïcode \"quoted\""}));
  EXPECT_EQ(folder, "/tmp");
}

// Connects and sends a byte each half second without ever ending its message, until the
// running instance closes the connection or it is told to stop; true when it was closed.
bool trickle_until_closed(const std::string& path, const std::atomic<bool>& stop) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  bool closed = false;
  // At most 60 rounds of half a second, so an instance that keeps the connection open ends the
  // loop after about 30 seconds with closed still false.
  for (int sent = 0; sent < 60 && !stop && !closed; ++sent) {
    closed = ::send(fd, "[", 1, MSG_NOSIGNAL) != 1;
    // The poll both paces the sending and notices the end: a closed connection becomes readable
    // and recv then gives 0. A byte that really arrives does not count as closing.
    pollfd hung{fd, POLLIN, 0};
    if (!closed && ::poll(&hung, 1, 500) == 1) {
      char byte;
      closed = ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }
  }
  ::close(fd);
  return closed;
}

TEST_F(SingleInstanceTest, ASlowStartNeitherDelaysAnotherNorHoldsItsConnection) {
  std::promise<std::vector<std::string>> received;
  auto first = make_single_instance("test.quenda");
  ASSERT_TRUE(
      first->claim({"q"}, "/", [&](auto args, auto) { received.set_value(std::move(args)); }).ok());
  std::atomic<bool> stop = false;
  std::atomic<bool> second_done = false;
  std::string path = (runtime / "test.quenda" / "instance.sock").string();
  // The future of std::async waits in its destructor, and it is destroyed before path and the
  // flags it uses, so an ASSERT that returns early still outlasts the client thread.
  auto slow = std::async(std::launch::async, [&] {
    bool closed = trickle_until_closed(path, stop);
    // Read as soon as the slow connection ended: true means that the second claim had already
    // returned while the slow client was still connected.
    return std::pair{closed, second_done.load()};
  });
  // Give the slow client time to be accepted first; the outcome does not rest on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto second = make_single_instance("test.quenda");
  auto handed = second->claim({"q", "--quit"}, "/tmp", [](auto, auto) {});
  second_done = true;
  ASSERT_TRUE(handed.ok()) << handed.error().text();
  EXPECT_EQ(*handed, Claim::handed_over);
  EXPECT_EQ(received.get_future().get(), (std::vector<std::string>{"q", "--quit"}));
  auto [closed, after_second] = slow.get();
  EXPECT_TRUE(closed) << "a client that never ends its message keeps its connection";
  EXPECT_TRUE(after_second) << "the slow client was cut before the second start was served";
}

TEST_F(SingleInstanceTest, AFolderThatIsNotPrivateIsMadeSoAndASymlinkIsRefused) {
  ASSERT_EQ(::mkdir((runtime / "open.quenda").c_str(), 0755), 0);
  auto instance = make_single_instance("open.quenda");
  ASSERT_TRUE(instance->claim({"q"}, "/", [](auto, auto) {}).ok());
  struct stat info {};
  ASSERT_EQ(::stat((runtime / "open.quenda").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  testing::TemporaryFolder elsewhere;
  // The link's target is a real folder, so the refusal rests on the link itself and not on a
  // missing folder.
  std::filesystem::create_directory_symlink(elsewhere.path(), runtime / "linked.quenda");
  auto refused = make_single_instance("linked.quenda")->claim({"q"}, "/", [](auto, auto) {});
  EXPECT_FALSE(refused.ok());
}

TEST(StartMessage, RoundTripsAndRefusesOtherShapes) {
  std::vector<std::string> args;
  std::string folder;
  ASSERT_TRUE(decode_start_message(encode_start_message({"a", "b\n"}, "/w"), args, folder));
  EXPECT_EQ(args, (std::vector<std::string>{"a", "b\n"}));
  EXPECT_EQ(folder, "/w");
  // All but the last are complete JSON of a wrong shape: no elements, an object, elements that are
  // not strings, a bare string. The last has text after a complete array.
  for (std::string bad : {"[]", "{}", "[1]", "[\"/\",null]", "\"x\"", "[\"/\"] x"}) {
    EXPECT_FALSE(decode_start_message(bad, args, folder)) << bad;
  }
}

TEST(FakeSingleInstance, HandsOverWhenToldAnotherRuns) {
  fake::FakeSingleInstance instance;
  instance.set_other_instance_running(true);
  EXPECT_EQ(*instance.claim({"q", "--quit"}, "/", nullptr), Claim::handed_over);
  EXPECT_EQ(*instance.handed_over_args(), (std::vector<std::string>{"q", "--quit"}));
  EXPECT_FALSE(instance.start_again({"q"}));
}

}  // namespace
}  // namespace quenda::platform
