// The update download of one 256 MiB object from a loopback HTTPS server (fetch, gunzip, SHA-256,
// write) beside `curl | gzip -dc | sha256sum` of the same object, with the resident memory the
// download adds.
#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/updater/tests/update_fixture.hpp"
#include "common/bench_figures.hpp"
#include "platform/fake/handoff.hpp"

namespace {

using quenda::updater::real_updater_clock;
using quenda::updater::UpdateEndpoint;
namespace fixture = quenda::updater::testing;
using quenda::bench::Clock;
using quenda::bench::seconds_since;

constexpr std::size_t kObjectBytes = 256u << 20;
constexpr int kRounds = 3;

// The second number in statm is the resident set in pages, hence the page size. If the file can't
// be read, the result is 0.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Half as compressible as random bytes, like program files: 16 symbols, spread at random.
std::string release_content() {
  std::string content(kObjectBytes, '\0');
  // The fixed seed gives the same content on each run, so the digest and the compressed size can
  // be compared between runs.
  randombytes_buf_deterministic(reinterpret_cast<unsigned char*>(content.data()), content.size(),
                                std::array<unsigned char, randombytes_SEEDBYTES>{}.data());
  // Keeps the low four bits of each byte, giving 'a' to 'p': 0x5C becomes 12, which is 'm'. Four
  // random bits in eight let gzip reach about half the size.
  for (char& c : content)
    c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 15));
  return content;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  fixture::UpdateServer server;
  fixture::KeyPair keys;
  std::string digest;
  {
    // The digest is taken before the content is moved away. The block then frees the 256 MiB
    // string, so that it doesn't stay resident through the rounds.
    std::string content = release_content();
    digest = fixture::sha256_hex(content);
    fixture::Release release;
    release.files = {{"big.bin", std::move(content)}};
    release.publish(server, keys);
  }
  std::string url = server.url() + "/objects/" + digest + ".gz";
  std::size_t compressed =
      std::filesystem::file_size(server.root() / ("objects/" + digest + ".gz"));
  std::printf("object: %zu MiB, %zu MiB as gzip\n", kObjectBytes >> 20, compressed >> 20);

  double best_ours = 1e9, best_peer = 1e9;
  std::size_t most_added = 0;
  for (int round = 0; round < kRounds; ++round) {
    quenda::platform::fake::FakeProcessHandoff handoff;
    fixture::UpdaterHarness harness(
        UpdateEndpoint{server.url(), keys.public_hex(), fixture::Certificate::shared().cert},
        quenda::platform::real_https_client(), handoff, quenda::platform::real_files(),
        &real_updater_clock());
    if (!harness.updater->check_for_update()) return 1;
    // Taken after the check for an update, so that what the check allocates isn't counted as the
    // download's.
    std::size_t baseline = resident_bytes();
    std::atomic<bool> done = false;
    // Starts at the baseline and only grows, so the unsigned subtraction below can't wrap. Only
    // the sampler writes it, so a separate load and store are enough.
    std::atomic<std::size_t> peak = baseline;
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak.load(), resident_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    auto start = Clock::now();
    harness.updater->download_update();
    // Read before the sampler is stopped, to leave its last sleep of 2 ms out of the time.
    double ours = seconds_since(start);
    done = true;
    // Must come before the returns below: destroying a thread that is still joinable ends the
    // program.
    sampler.join();
    if (harness.updater->update_state().state != "ready") {
      std::printf("download failed: %s\n", harness.updater->update_state().message.c_str());
      return 1;
    }
    best_ours = std::min(best_ours, ours);
    most_added = std::max(most_added, peak - baseline);

    std::string command = "curl -s --cacert '" + fixture::Certificate::shared().cert.string() +
                          "' '" + url + "' | gzip -dc | sha256sum";
    start = Clock::now();
    std::FILE* peer = ::popen(command.c_str(), "r");
    char line[128] = {};
    // Blocks until sha256sum prints its one line, which it does only after the whole object has
    // passed through the pipeline.
    if (peer == nullptr || std::fgets(line, sizeof line, peer) == nullptr) return 1;
    ::pclose(peer);
    double theirs = seconds_since(start);
    // The line starts with 64 hex digits, followed by the file name. This also catches a failed
    // curl, since the pipeline's exit status is that of sha256sum alone.
    if (std::string(line).substr(0, 64) != digest) {
      std::printf("the peer's digest differs: %s\n", line);
      return 1;
    }
    best_peer = std::min(best_peer, theirs);
    std::printf("round %d: download_update %.2f s, curl | gzip -dc | sha256sum %.2f s\n", round + 1,
                ours, theirs);
  }
  double mib = static_cast<double>(kObjectBytes >> 20);
  // The percentage is the peer's time over ours, which equals the ratio of the speeds: 2.0 s
  // against 1.9 s gives 128 and 135 MiB/s, so 95 %. Missing a target only shows in the print; the
  // exit code stays 0.
  std::printf(
      "best of %d: download_update %.0f MiB/s, peer %.0f MiB/s: %.0f %% of the peer "
      "(target at least 90 %%)\n",
      kRounds, mib / best_ours, mib / best_peer, 100.0 * best_peer / best_ours);
  std::printf("resident memory added by the download: %.1f MiB (target under 16 MiB)\n",
              static_cast<double>(most_added) / (1 << 20));
  return 0;
}
