/*
 * Hands a downloaded update over to a separate copy of the program. The saved plan is completed
 * with this process's id, the copy is placed in the helper folder and started with the plan's
 * path, and then this process is asked to quit.
 */
#include <unistd.h>

#include "app/updater/helper.hpp"
#include "app/updater/updater.hpp"
#include "common/json/record.hpp"

namespace quenda::updater {

namespace fs = std::filesystem;

Result<void> Updater::update_install() {
  if (!can_self_update()) return Error("This is a development build, so it can't update itself.");
  fs::path plan_path = update_dir() / "plan.json";
  auto text = services_.files.read(plan_path);
  if (!text.ok()) return Error("The update isn't downloaded yet.").because(text.error());
  auto plan = record::read_text<records::Plan>(*text);
  if (!plan.ok()) return plan.take_error();
  // The helper waits for this process before it swaps any file, so the id must be in the saved
  // plan before the helper starts.
  plan->pid = static_cast<std::uint32_t>(::getpid());
  auto written = records::write_plan_json(*plan);
  if (!written.ok()) return written.take_error();
  if (auto saved = services_.files.replace_atomically(plan_path, *written); !saved.ok())
    return saved;

  fs::path helper_folder = update_dir() / "helper";
  fs::path helper = helper_folder / kHelperName;
  // Nothing of an earlier hand-off may be started in place of this copy.
  (void)services_.files.remove_tree(helper_folder);
  if (auto created = services_.files.create_folders(helper_folder); !created.ok()) return created;
  if (auto copied = services_.files.copy(services_.program, helper, platform::AtTarget::replace);
      !copied.ok())
    return copied;
  auto started = services_.handoff.start_detached(
      {helper, {std::string(kApplyUpdateSwitch), plan_path.string()}, helper_folder});
  if (!started.ok()) return started;
  // Reached only once the helper has started; an earlier failure leaves the status unchanged and
  // the program running.
  change_status([](records::UpdateStatus& status) { status.state = "installing"; });
  if (services_.quit) services_.quit();
  return {};
}

}  // namespace quenda::updater
