#pragma once

// Kills the real update helper at random moments of its swap over an install of many files, runs
// the helper again to recover, and counts the installs left mixed, with a file missing or with a
// file of neither version.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/updater/helper.hpp"
#include "app/updater/tests/update_fixture.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::updater::testing {

struct TrialCounts {
  int kills = 0;
  // Kills aimed inside the copies beside the targets, before any installed file changes.
  int while_staging = 0;
  // Kills that came after the helper had ended.
  int ended_first = 0;
  int wholly_new = 0;
  int wholly_old = 0;
  int mixed = 0;
  int missing = 0;
  // Installs holding a file that neither version lists, such as a temporary file left behind.
  int stray = 0;

  TrialCounts& operator+=(const TrialCounts& other) {
    kills += other.kills;
    while_staging += other.while_staging;
    ended_first += other.ended_first;
    wholly_new += other.wholly_new;
    wholly_old += other.wholly_old;
    mixed += other.mixed;
    missing += other.missing;
    stray += other.stray;
    return *this;
  }
};

class SwapTrial {
 public:
  // Runs `parallel` kills at once, each in a folder of its own and with its helpers on a core of
  // its own, so that one trial's copies and syncs do not hold another's back.
  SwapTrial(fs::path program, int file_count, int parallel = 1)
      : program_(std::move(program)), count_(file_count), parallel_(std::max(parallel, 1)) {}

  // Kills `swap_kills` times while installed files are replaced and `staging_kills` times while
  // the new files are copied beside them, in an order and at steps drawn from the seed.
  TrialCounts run(int swap_kills, int staging_kills, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Moment> moments;
    for (int kill = 0; kill < swap_kills + staging_kills; ++kill)
      moments.push_back(
          {kill >= swap_kills, std::uniform_int_distribution<int>(0, count_ - 1)(random)});
    std::shuffle(moments.begin(), moments.end(), random);

    std::atomic<std::size_t> next = 0;
    std::mutex merged;
    TrialCounts total;
    std::vector<int> cores = allowed_cores();
    std::vector<std::thread> workers;
    for (int worker = 0; worker < std::min<int>(parallel_, static_cast<int>(moments.size()));
         ++worker) {
      workers.emplace_back([&, core = cores[static_cast<std::size_t>(worker) % cores.size()]] {
        // The helpers started from this thread inherit its core.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
        TrialCounts counts;
        for (std::size_t index; (index = next++) < moments.size();)
          one_kill(moments[index], counts);
        std::lock_guard lock(merged);
        total += counts;
      });
    }
    for (auto& worker : workers)
      worker.join();
    return total;
  }

  // The cores this process may run on.
  static std::vector<int> allowed_cores() {
    cpu_set_t allowed;
    std::vector<int> cores;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &allowed)) cores.push_back(core);
      }
    }
    if (cores.empty()) cores.push_back(0);
    return cores;
  }

  // Seconds the helper takes from its start to its end when nothing stops it.
  double seconds_uninterrupted() {
    platform::testing::TemporaryFolder root;
    prepare(root.path());
    auto began = std::chrono::steady_clock::now();
    if (auto helper = start_helper(root.path()); helper.process) (void)helper.process->wait();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }

 private:
  struct Moment {
    bool staging = false;
    // The file whose copy or replacement the kill waits for.
    int step = 0;
  };

  std::string content(int index, const char* version) const {
    if (index == 0) return std::string("#!/bin/sh\n# ") + version + "\nexit 0\n";
    return std::string(version) + " file " + std::to_string(index) + "\n";
  }
  std::string path(int index) const {
    if (index == 0) return kProgramName;
    return "lib/part" + std::to_string(index % 7) + "/f" + std::to_string(index) + ".txt";
  }

  // An install of the old files, the new ones staged and the helper beside the plan.
  void prepare(const fs::path& root) {
    records::Plan plan;
    plan.dest = (root / "install").string();
    plan.staging = (root / "update/1.3.0").string();
    plan.version = "1.3.0";
    for (int index = 0; index < count_; ++index) {
      write_file(root / "install" / path(index), content(index, "old"));
      std::string fresh = content(index, "new");
      write_file(root / "update/1.3.0" / sha256_hex(fresh), fresh);
      plan.changed.push_back({path(index), fresh.size(), sha256_hex(fresh)});
      plan.all_files.push_back(path(index));
    }
    fs::permissions(root / "install" / kProgramName, fs::perms::owner_all, fs::perm_options::add);
    write_file(root / "update/plan.json", *records::write_plan_json(plan));
    fs::create_directories(root / "update/helper");
    // The helper is the program itself: a second name spares copying 40 MB for every kill.
    std::error_code linked;
    fs::create_hard_link(program_, root / "update/helper" / kHelperName, linked);
    if (linked) fs::copy_file(program_, root / "update/helper" / kHelperName);
  }

  // The step the journal says the swap has reached, -1 before the swap.
  static int journal_step(const fs::path& journal) {
    std::string text = read_file(journal);
    static const std::string marker = "\"state\":\"swapping\",\"step\":";
    auto at = text.find(marker);
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + marker.size()));
  }

  // Whether the helper has got to the moment: the step's copy in place beside its target, or
  // the step's file being replaced.
  bool reached(const fs::path& root, const Moment& moment) const {
    int step = journal_step(root / "update" / kSwapJournalName);
    if (!moment.staging) return step >= moment.step;
    fs::path staged = root / "install" / path(moment.step);
    staged += ".quenda-new";
    return step >= 0 || fs::exists(staged);
  }

  platform::Child start_helper(const fs::path& root) {
    auto child = platform::real_process_launcher().start(program_start(
        root / "update/helper" / kHelperName, {"--apply-update", (root / "update/plan.json")}));
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().text());
    return child.ok() ? std::move(child).value() : platform::Child{};
  }

  void one_kill(const Moment& moment, TrialCounts& counts) {
    platform::testing::TemporaryFolder root;
    prepare(root.path());
    auto helper = start_helper(root.path());
    if (!helper.process) return;
    bool got_there = quenda::testing::eventually(
        [&] {
          auto ended = helper.process->try_wait();
          return (ended.ok() && *ended) || reached(root.path(), moment);
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(got_there) << "the helper did not reach step " << moment.step;
    auto ended = helper.process->try_wait();
    bool ended_first = ended.ok() && ended->has_value();
    (void)helper.process->kill();
    (void)helper.process->wait();
    ++counts.kills;
    if (moment.staging) ++counts.while_staging;
    if (ended_first) {
      ++counts.ended_first;
    } else if (auto again = start_helper(root.path()); again.process) {
      (void)again.process->wait();
    }
    count_install(root.path(), counts);
  }

  // Every file in the install folder, hidden ones included.
  static std::set<std::string> listing(const fs::path& install) {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(install)) {
      if (!item.is_directory()) names.insert(item.path().lexically_relative(install).string());
    }
    return names;
  }

  // The files of the old version, or of the new one with the install list it writes.
  std::set<std::string> files_of(bool fresh) const {
    std::set<std::string> names;
    for (int index = 0; index < count_; ++index)
      names.insert(path(index));
    if (fresh) names.insert("install-manifest.json");
    return names;
  }

  void count_install(const fs::path& root, TrialCounts& counts) {
    int olds = 0, news = 0, others = 0;
    for (int index = 0; index < count_; ++index) {
      fs::path file = root / "install" / path(index);
      std::string found = fs::exists(file) ? read_file(file) : "";
      if (found == content(index, "new")) {
        ++news;
      } else if (found == content(index, "old")) {
        ++olds;
      } else {
        ++others;
      }
    }
    if (others > 0) ++counts.missing;
    if (olds > 0 && news > 0) ++counts.mixed;
    if (others == 0 && olds == 0) ++counts.wholly_new;
    if (others == 0 && news == 0) ++counts.wholly_old;
    auto found = listing(root / "install");
    if (found != files_of(true) && found != files_of(false)) ++counts.stray;
  }

  fs::path program_;
  int count_;
  int parallel_;
};

}  // namespace quenda::updater::testing
