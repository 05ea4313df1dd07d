/*
 * Gives updater tests a nearly real setting: a signed release served over loopback HTTPS, and an
 * Updater that works on temporary folders. A Release writes its manifest, signature and compressed
 * objects into the UpdateServer's folder, signed with a KeyPair, and must be published before the
 * check that is to see it. UpdaterHarness builds the Updater around the HTTPS client and hand-off
 * that the test passes in, and records its status events, toasts and quits. Unless the test gives
 * another clock, the updater sleeps on a FakeClock, so its waits take no real time.
 */
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings/update_records.hpp"
#include "app/updater/manifest_checks.hpp"
#include "app/updater/updater.hpp"
#include "common/json/record.hpp"
#include "platform/process.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::updater::testing {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty text, just like an empty file. So requests() returns
// an empty list while there is no log yet.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  // Makes missing parent folders, so a release may hold nested paths such as "lib/a.so" without
  // any preparation.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The digest is raw bytes and may hold a zero, so its length is passed along instead of being
  // searched for.
  return encode_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

inline std::string gzip(std::string_view bytes) {
  z_stream stream = {};
  // 31 is 15 + 16: a window of 2^15 bytes, plus zlib's flag for a gzip header and trailer in place
  // of its own format.
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case up front, so that one deflate call with Z_FINISH can take the whole
  // input without an output loop.
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts the buffer to the bytes really written; the zero filling would otherwise follow the gzip
  // trailer.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A signer made for the test; its private half never leaves memory.
struct KeyPair {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  KeyPair() {
    // sodium_init returns 1 when the library is already running, so only a negative value is a
    // failure and a test may make several key pairs.
    if (sodium_init() < 0) ADD_FAILURE() << "libsodium did not start";
    crypto_sign_keypair(public_key, secret_key);
  }
  std::string public_hex() const {
    return encode_hex(std::string_view(reinterpret_cast<const char*>(public_key), 32));
  }
  std::string sign_hex(std::string_view bytes) const {
    unsigned char signature[crypto_sign_BYTES];
    // A detached signature is made apart from the bytes it covers, which lets the manifest be
    // served unchanged beside it.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), secret_key);
    return encode_hex(std::string_view(reinterpret_cast<const char*>(signature), 64));
  }
};

inline platform::ProgramStart program_start(const fs::path& program,
                                            std::vector<std::string> arguments) {
  platform::ProgramStart start;
  start.program = program;
  start.arguments = std::move(arguments);
  return start;
}

// Runs a program to its end and gives its output; fails the test when it does not succeed.
inline std::string run_program(const fs::path& program, std::vector<std::string> arguments) {
  auto start = program_start(program, std::move(arguments));
  start.output = platform::StreamSetup::piped;
  auto child = platform::real_process_launcher().start(start);
  if (!child.ok()) {
    ADD_FAILURE() << child.error().text();
    return "";
  }
  // The output is drained before the wait. In the other order, a child that fills the pipe would
  // block on writing while this side waits for its exit.
  auto output = child->output->read_to_end();
  auto status = child->process->wait();
  EXPECT_TRUE(status.ok() && status->success()) << program;
  return output.ok() ? *output : "";
}

// A certificate for 127.0.0.1, made once for the whole test program.
struct Certificate {
  platform::testing::TemporaryFolder folder;
  // The paths are built from the folder, so it has to stay declared before them.
  fs::path cert = folder / "cert.pem";
  fs::path key = folder / "key.pem";
  Certificate() {
    // The address is given as an IP entry in subjectAltName because TLS clients match the host
    // against that list. "-nodes" leaves the key unencrypted, so the server needs no passphrase.
    run_program("/usr/bin/openssl",
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                 "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out", cert.string()});
  }
  static const Certificate& shared() {
    // Made at the first call, so tests that need no server never run openssl. The language makes
    // this initialization happen once even when threads race for it.
    static Certificate certificate;
    return certificate;
  }
};

// The loopback HTTPS server of update_server.py over a folder of its own.
class UpdateServer {
 public:
  UpdateServer() {
    auto start = program_start("/usr/bin/python3", {QUENDA_UPDATE_SERVER, root_.path().string(),
                                                    Certificate::shared().cert.string(),
                                                    Certificate::shared().key.string()});
    start.output = platform::StreamSetup::piped;
    start.end_with_parent = true;
    auto child = platform::real_process_launcher().start(start);
    if (!child.ok()) {
      ADD_FAILURE() << child.error().text();
      return;
    }
    child_ = std::move(child).value();
    // The server's first line is its port, and waiting for it makes url() usable once the
    // constructor returns. The double dereference goes through the result and then the optional
    // line in it; if either is empty, port_ stays 0 and the check below fails the test.
    auto line = child_.output->read_line();
    if (line.ok() && *line) port_ = std::stoi(**line);
    EXPECT_GT(port_, 0) << "the update server did not start";
  }
  ~UpdateServer() {
    // There is no process when the start failed. Otherwise the wait after the kill lets the server
    // end before root_, its folder, is destroyed.
    if (child_.process) {
      (void)child_.process->kill();
      (void)child_.process->wait();
    }
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const fs::path& root() const { return root_.path(); }
  void put(const std::string& path, std::string_view bytes) { write_file(root() / path, bytes); }
  // The rules of update_server.py, as a JSON object text.
  void script(const std::string& rules) { write_file(root() / "script.json", rules); }
  // The paths asked for so far, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> paths;
    std::istringstream log(read_file(root() / "requests.log"));
    std::string seconds, path;
    // Each entry is a time and a path parted by white space; the time is read only to step over
    // it.
    while (log >> seconds >> path)
      paths.push_back(path);
    return paths;
  }

 private:
  platform::testing::TemporaryFolder root_;
  platform::Child child_;
  int port_ = 0;
};

// Time that only moves when the updater sleeps; each sleep is recorded and may run a hook.
class FakeClock final : public UpdaterClock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::steady_clock::duration span) override {
    std::function<void(std::chrono::steady_clock::duration)> hook;
    {
      std::lock_guard lock(mutex_);
      now_ += span;
      sleeps_.push_back(span);
      // The hook is copied under the lock but runs after its release, so it may call now() or
      // sleeps() without a deadlock. It already sees the time moved on.
      hook = on_sleep;
    }
    if (hook) hook(span);
  }
  std::vector<std::chrono::steady_clock::duration> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // Assigned without the lock, so set it before another thread uses the clock.
  std::function<void(std::chrono::steady_clock::duration)> on_sleep;

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::chrono::steady_clock::duration> sleeps_;
};

struct Toast {
  std::string kind, title, detail;
  friend bool operator==(const Toast&, const Toast&) = default;
};

// What the updater told the program: status events and toasts.
struct Announcements {
  std::mutex mutex;
  std::vector<records::UpdateStatus> events;
  // Runs parallel to events: one entry for each, at the same index. The times come from the real
  // steady clock, not from FakeClock.
  std::vector<std::chrono::steady_clock::time_point> event_times;
  std::vector<Toast> toasts;

  std::vector<records::UpdateStatus> all_events() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<std::string> states() {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto& event : events)
      names.push_back(event.state);
    return names;
  }
};

// A release as the publishing side makes it: the signed manifest and the gzip objects.
struct Release {
  std::string version = "1.3.0";
  std::vector<std::pair<std::string, std::string>> files;  // path, content

  std::string manifest_text() const {
    records::Manifest manifest{version, "2026-12-01", {"Faster saves"}, {}};
    for (const auto& [path, content] : files)
      manifest.files.push_back({path, content.size(), sha256_hex(content)});
    return record::to_compact(manifest);
  }
  void publish(UpdateServer& server, const KeyPair& keys) const {
    // One text is both stored and signed. The signature covers exact bytes, so even a change in
    // spacing would break it.
    std::string manifest = manifest_text();
    server.put("latest.json", manifest);
    server.put("latest.json.sig", keys.sign_hex(manifest) + "\n");
    // An object is named by the hash of its uncompressed content, so files with equal content
    // share one object.
    for (const auto& [path, content] : files)
      server.put("objects/" + sha256_hex(content) + ".gz", gzip(content));
  }
};

// An updater over real files in a folder of its own: "install" (the running program's folder)
// and "data" (its update folder is "data/update").
struct UpdaterHarness {
  platform::testing::TemporaryFolder folder;
  fs::path install = folder / "install";
  fs::path data = folder / "data";
  FakeClock clock;
  Announcements said;
  bool check_updates = true;
  int quits = 0;
  // Declared last and so destroyed first, while the folder, clock and records it refers to still
  // exist.
  std::unique_ptr<Updater> updater;

  // Only references to the client, hand-off, files and optional clock are kept, so they must
  // outlive the harness. The callbacks hold `this`, which ties them to the harness's address.
  UpdaterHarness(UpdateEndpoint endpoint, platform::HttpsClient& https,
                 platform::ProcessHandoff& handoff, platform::Files& files = platform::real_files(),
                 UpdaterClock* time = nullptr) {
    fs::create_directories(install);
    updater = std::make_unique<Updater>(UpdaterServices{
        std::move(endpoint), data, install / "quenda", files, https, handoff, time ? *time : clock,
        [this](const records::UpdateStatus& status) {
          std::lock_guard lock(said.mutex);
          said.events.push_back(status);
          said.event_times.push_back(std::chrono::steady_clock::now());
        },
        [this](std::string_view kind, std::string_view title, std::string_view detail) {
          std::lock_guard lock(said.mutex);
          said.toasts.push_back({std::string(kind), std::string(title), std::string(detail)});
        },
        [this] { return check_updates; }, [this] { ++quits; }});
  }
};

}  // namespace quenda::updater::testing
