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

// Swaps the plan's staged files into its install folder, putting the old ones back on failure,
// then prunes files the new version no longer ships and updates the uninstall entry.
Result<void> apply_update(const records::Plan& plan, const HelperServices& services);

}  // namespace quenda::updater
