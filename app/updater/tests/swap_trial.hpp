#pragma once

// Kills the real update helper at random moments of its swap over an install of many files, runs
// the helper again to recover, and counts the installs left mixed or with a file missing.
#include <random>
#include <string>

#include "app/updater/helper.hpp"
#include "app/updater/tests/update_fixture.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::updater::testing {

struct TrialCounts {
  int kills = 0;
  // Kills that came after the helper had ended.
  int ended_first = 0;
  int wholly_new = 0;
  int wholly_old = 0;
  int mixed = 0;
  int missing = 0;
};

class SwapTrial {
 public:
  SwapTrial(fs::path program, int file_count) : program_(std::move(program)), count_(file_count) {}

  TrialCounts run(int kills, std::uint32_t seed) {
    std::mt19937 random(seed);
    TrialCounts counts;
    for (int kill = 0; kill < kills; ++kill) {
      auto step = std::uniform_int_distribution<int>(0, count_ - 1)(random);
      one_kill(step, counts);
    }
    return counts;
  }

 private:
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
    fs::copy_file(program_, root / "update/helper" / kHelperName);
  }

  // The step the journal says the swap has reached, -1 before the swap.
  static int journal_step(const fs::path& journal) {
    std::string text = read_file(journal);
    static const std::string marker = "\"state\":\"swapping\",\"step\":";
    auto at = text.find(marker);
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + marker.size()));
  }

  platform::Child start_helper(const fs::path& root) {
    auto child = platform::real_process_launcher().start(program_start(
        root / "update/helper" / kHelperName, {"--apply-update", (root / "update/plan.json")}));
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().text());
    return child.ok() ? std::move(child).value() : platform::Child{};
  }

  void one_kill(int step, TrialCounts& counts) {
    platform::testing::TemporaryFolder root;
    prepare(root.path());
    auto helper = start_helper(root.path());
    if (!helper.process) return;
    fs::path journal = root / "update" / kSwapJournalName;
    bool reached = quenda::testing::eventually(
        [&] {
          auto ended = helper.process->try_wait();
          return (ended.ok() && *ended) || journal_step(journal) >= step;
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(reached) << "the helper did not reach step " << step;
    auto ended = helper.process->try_wait();
    bool ended_first = ended.ok() && ended->has_value();
    (void)helper.process->kill();
    (void)helper.process->wait();
    ++counts.kills;
    if (ended_first) {
      ++counts.ended_first;
    } else if (auto again = start_helper(root.path()); again.process) {
      (void)again.process->wait();
    }
    count_install(root.path(), counts);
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
  }

  fs::path program_;
  int count_;
};

}  // namespace quenda::updater::testing
