#pragma once

// Kills the real update helper at random moments of its swap over an install of many files, runs
// the helper again to recover, and counts the installs left mixed, with a file missing or with a
// file of neither version.
#include <algorithm>
#include <random>
#include <set>
#include <string>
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
};

class SwapTrial {
 public:
  SwapTrial(fs::path program, int file_count) : program_(std::move(program)), count_(file_count) {}

  // Kills `swap_kills` times while installed files are replaced and `staging_kills` times while
  // the new files are copied beside them, in an order and at steps drawn from the seed.
  TrialCounts run(int swap_kills, int staging_kills, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Moment> moments;
    for (int kill = 0; kill < swap_kills + staging_kills; ++kill)
      moments.push_back(
          {kill >= swap_kills, std::uniform_int_distribution<int>(0, count_ - 1)(random)});
    std::shuffle(moments.begin(), moments.end(), random);

    TrialCounts counts;
    for (const auto& moment : moments)
      one_kill(moment, counts);
    return counts;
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
    fs::copy_file(program_, root / "update/helper" / kHelperName);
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
};

}  // namespace quenda::updater::testing
