// Single instance over a Unix socket guarded by a lock file, both in a private folder.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/environment.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/system_error.hpp"
#include "platform/single_instance.hpp"

namespace quenda::platform {
namespace {

using linux_impl::system_error;
using linux_impl::UniqueFd;

// A message of exactly this many bytes still passes; one more is refused.
constexpr std::size_t kMessageLimit = 64 * 1024;
constexpr int kConnectAttempts = 100;  // 5 s while a running instance starts or ends
constexpr auto kRetryPause = std::chrono::milliseconds(50);
// Each later start has this long to send its whole message; each is read on a thread of its own.
constexpr auto kClientLimit = std::chrono::seconds(2);
constexpr int kClientsAtOnce = 16;

// The folder exists, is a real folder of this user, and no one else may enter it.
Result<std::filesystem::path> private_folder(const std::string& identifier) {
  // Without a runtime folder the shared temporary folder serves, with the user id in the name to
  // keep users apart.
  auto runtime = real_environment().folder(KnownFolder::runtime);
  std::filesystem::path folder = runtime ? *runtime / identifier
                                         : std::filesystem::temp_directory_path() /
                                               (identifier + "-" + std::to_string(::getuid()));
  // A folder that already exists is no failure yet; the checks below decide whether it can be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return system_error("Could not create the folder " + folder.string(), errno);
  }
  struct stat info {};
  // lstat does not follow a symbolic link, so a link at this path fails the folder test instead of
  // leading elsewhere.
  if (::lstat(folder.c_str(), &info) != 0) {
    return system_error("Could not read the folder " + folder.string(), errno);
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return Error("The folder " + folder.string() + " is not a private folder of this user");
  }
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return system_error("Could not make the folder " + folder.string() + " private", errno);
  }
  return folder;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The array must also hold the closing NUL: with Linux's 108 bytes, a path of 107 fits and one
  // of 108 does not.
  if (path.native().size() >= sizeof address.sun_path) {
    return Error("The socket path " + path.string() + " is too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// The kernel recorded this user id for the other end, so it does not rest on what the peer says. A
// failed query counts as another user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

void set_timeout(int fd, int option, std::chrono::seconds limit) {
  timeval time{};
  time.tv_sec = static_cast<time_t>(limit.count());
  ::setsockopt(fd, SOL_SOCKET, option, &time, sizeof time);
}

// The socket may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL makes
// a closed peer an error instead of a SIGPIPE, which would by default end the process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the peer ends its side; false when it sends more than the limit or has not ended
// by the deadline.
bool read_message(int fd, std::string& message, std::chrono::steady_clock::time_point deadline) {
  char chunk[4096];
  for (;;) {
    // Computed anew each round from a fixed deadline, so a peer that trickles single bytes cannot
    // stretch the total time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wanted{fd, POLLIN, 0};
    // The conversion above rounds down, and the extra millisecond makes up for it: with 1.9 ms
    // left, poll waits 2 ms, not 1.
    int ready = ::poll(&wanted, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // Should poll wake without data, this returns EAGAIN and the loop polls again, instead of
    // blocking past the deadline.
    ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    message.append(chunk, static_cast<std::size_t>(got));
    if (message.size() > kMessageLimit) return false;
  }
}

// The lock file decides which instance runs, and the socket carries messages to it. The first
// start takes the lock, opens the socket and keeps both; a later one finds the lock taken, sends
// its arguments and working folder and waits for one byte in return. The kernel drops the lock
// when its holder ends, even by a crash, so a leftover lock file blocks no one.
class UnixSingleInstance final : public SingleInstance {
 public:
  explicit UnixSingleInstance(std::string identifier) : identifier_(std::move(identifier)) {}

  Result<Claim> claim(const std::vector<std::string>& args, const std::string& working_folder,
                      OnStart on_start) override {
    auto folder = private_folder(identifier_);
    if (!folder.ok()) return folder.take_error();
    auto address = socket_address(*folder / "instance.sock");
    if (!address.ok()) return address.take_error();
    std::filesystem::path lock_path = *folder / "instance.lock";
    std::string message = encode_start_message(args, working_folder);

    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
      // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold
      // the lock beyond the end of this process.
      UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!lock) return system_error("Could not open " + lock_path.string(), errno);
      if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        // Only the holder of the lock may do this, because it removes the socket at that path and
        // would otherwise cut off a running instance.
        auto listening = listen_on(*address);
        if (!listening.ok()) return listening.take_error();
        // Closing the descriptor would give up the lock, so it moves into the object before the
        // local one goes out of scope.
        lock_ = std::move(lock);
        start_listener(std::move(on_start));
        return Claim::running;
      }
      if (errno != EWOULDBLOCK) return system_error("Could not lock " + lock_path.string(), errno);
      // After a failure the next round tries the lock first, so this start becomes the running
      // instance if the old one has ended.
      if (hand_over(*address, message)) return Claim::handed_over;
      // The running instance has not opened its socket yet, or is just ending.
      std::this_thread::sleep_for(kRetryPause);
    }
    return Error("Quenda is already running but does not answer");
  }

 private:
  Result<void> listen_on(const sockaddr_un& address) {
    ::unlink(address.sun_path);  // left by an instance that ended without cleaning up
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return system_error("Could not create the instance socket", errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 8) != 0) {
      return system_error(std::string("Could not listen on ") + address.sun_path, errno);
    }
    listen_ = std::move(fd);
    return {};
  }

  static bool hand_over(const sockaddr_un& address, const std::string& message) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return false;
    }
    if (!same_user(fd.get())) return false;
    // Longer than the time the listener allows for reading. If no byte comes by then, recv fails
    // and claim tries again.
    set_timeout(fd.get(), SO_RCVTIMEO, std::chrono::seconds(5));
    // Ending the sending side is what marks the message as complete for read_message; the
    // receiving side stays open for the answer.
    if (!send_all(fd.get(), message) || ::shutdown(fd.get(), SHUT_WR) != 0) return false;
    char ack = 0;
    return ::recv(fd.get(), &ack, 1, 0) == 1;
  }

  // What the listener shares with the threads that read later starts.
  struct Clients {
    OnStart on_start;
    std::mutex mutex;
    // Starts being read at this moment; guarded by mutex.
    int reading = 0;
    std::mutex start_mutex;  // later starts reach on_start one at a time
  };

  // Lives as long as the process; each later start is read on a thread of its own, so a slow
  // one never delays another.
  void start_listener(OnStart on_start) {
    // The thread gets only the number while listen_ keeps ownership, so this object must outlive
    // the thread's use of it.
    int listen_fd = listen_.get();
    auto clients = std::make_shared<Clients>();
    clients->on_start = std::move(on_start);
    std::thread([listen_fd, clients] {
      pthread_setname_np(pthread_self(), "quenda: instance");
      for (;;) {
        UniqueFd peer(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;
        }
        if (!same_user(peer.get())) continue;
        {
          // Counted here and not in the new thread, so that starts accepted in quick succession
          // cannot pass the limit together.
          std::lock_guard lock(clients->mutex);
          if (clients->reading >= kClientsAtOnce) continue;  // the start tries again
          ++clients->reading;
        }
        std::thread(serve_client, clients, std::move(peer)).detach();
      }
    }).detach();
  }

  static void serve_client(std::shared_ptr<Clients> clients, UniqueFd peer) {
    pthread_setname_np(pthread_self(), "quenda: start");
    std::string message;
    std::vector<std::string> args;
    std::string working_folder;
    bool heard =
        read_message(peer.get(), message, std::chrono::steady_clock::now() + kClientLimit) &&
        decode_start_message(message, args, working_folder);
    // The answer confirms that the message was decoded, not that on_start has run, so the sender
    // need not wait for that.
    if (heard) send_all(peer.get(), "1");
    peer.reset();
    {
      // The place is freed before on_start, so a slow handler does not use up the limit on
      // reading.
      std::lock_guard lock(clients->mutex);
      --clients->reading;
    }
    if (!heard) return;
    std::lock_guard lock(clients->start_mutex);
    clients->on_start(std::move(args), std::move(working_folder));
  }

  std::string identifier_;
  // Empty until claim makes this the running instance.
  UniqueFd lock_;
  UniqueFd listen_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance(std::string identifier) {
  return std::make_unique<UnixSingleInstance>(std::move(identifier));
}

}  // namespace quenda::platform
