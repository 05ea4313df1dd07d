#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/update_records.hpp"
#include "app/updater/endpoint.hpp"
#include "common/error.hpp"
#include "platform/files.hpp"
#include "platform/handoff.hpp"
#include "platform/uninstall_entry.hpp"

namespace quenda::updater {

inline constexpr char kApplyUpdateSwitch[] = "--apply-update";
// The copy of the program that swaps the files, in the update folder's "helper" folder.
inline constexpr char kHelperName[] = "quenda-update";
// The main program in the install folder, started again after the swap.
inline constexpr char kProgramName[] = "quenda";
inline constexpr std::chrono::milliseconds kProcessWait{120'000};

struct HelperServices {
  platform::Files& files;
  platform::ProcessHandoff& handoff;
  platform::UninstallEntry& uninstall_entry;
  UpdaterClock& clock;
};

// Update-helper mode: nothing when no argument is "--apply-update" (the program starts as
// usual), else the exit code: 0 swapped, 1 the swap failed, 2 no plan argument, 3 plan unreadable.
std::optional<int> run_update_helper(const std::vector<std::string>& args,
                                     const HelperServices& services);

// The journal of a swap under way, in the update folder.
inline constexpr char kSwapJournalName[] = "swap-journal.json";

// Swaps the plan's staged files into its install folder, putting the old ones back on failure,
// then prunes files the new version no longer ships and updates the uninstall entry. Each step
// is saved first in the journal in the update folder, which is gone once the swap has ended.
Result<void> apply_update(const records::Plan& plan, const std::filesystem::path& update_folder,
                          const HelperServices& services);

struct RecoveredSwap {
  records::Outcome outcome;
  // Empty when the journal did not say.
  std::filesystem::path install_folder;
};

// A journal left in the update folder means a swap was interrupted: once its process has ended,
// finishes it when every new file is there whole (by its hash), else puts the previous files
// back, and writes the outcome to "result.json". Nothing when no journal is there.
std::optional<RecoveredSwap> recover_interrupted_swap(const std::filesystem::path& update_folder,
                                                      const HelperServices& services);

// Writes "result.json" in the update folder; a failure is ignored.
void write_outcome(platform::Files& files, const std::filesystem::path& update_folder,
                   const records::Outcome& outcome);

}  // namespace quenda::updater
