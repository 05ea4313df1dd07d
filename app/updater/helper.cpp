#include "app/updater/helper.hpp"

#include <algorithm>

#include "common/json/record.hpp"

namespace quenda::updater {
namespace {

namespace fs = std::filesystem;

void start_program(const HelperServices& services, const fs::path& dest) {
  (void)services.handoff.start_detached({dest / kProgramName, {}, dest});
}

}  // namespace

std::optional<int> run_update_helper(const std::vector<std::string>& args,
                                     const HelperServices& services) {
  auto found = std::find(args.begin(), args.end(), kApplyUpdateSwitch);
  if (found == args.end()) return std::nullopt;
  if (std::next(found) == args.end()) return 2;
  fs::path plan_path = *std::next(found);
  fs::path update_folder = plan_path.parent_path();
  // A swap this helper began before it was stopped is carried to its end first, and is this
  // run's outcome: a rolled-back update is tried again from Settings.
  if (auto recovered = recover_interrupted_swap(update_folder, services)) {
    if (!recovered->install_folder.empty()) start_program(services, recovered->install_folder);
    return recovered->outcome.ok ? 0 : 1;
  }
  auto text = services.files.read(plan_path);
  if (!text.ok()) return 3;
  auto plan = record::read_text<records::Plan>(*text);
  if (!plan.ok()) return 3;

  services.handoff.wait_for_process(plan->pid, kProcessWait);
  auto applied = apply_update(*plan, update_folder, services);
  records::Outcome outcome{applied.ok(), plan->version, applied.ok() ? "" : applied.error().text()};
  if (plan_path.has_parent_path()) write_outcome(services.files, update_folder, outcome);
  start_program(services, plan->dest);
  return applied.ok() ? 0 : 1;
}

}  // namespace quenda::updater
