/*
 * Runs the updater's background work: it reports how the last update ended, clears the update
 * folder, then looks for new versions without end. The outcome has to be read first because
 * result.json lies in the folder that is cleared.
 */
#include "app/shell/startup.hpp"
#include "app/updater/helper.hpp"
#include "app/updater/updater.hpp"
#include "common/json/record.hpp"

namespace quenda::updater {
namespace {

constexpr auto kFolderDelay = std::chrono::seconds(5);
// Counted from the end of the first wait, so the first check comes about 5 + 25 = 30 seconds after
// the start.
constexpr auto kFirstCheckDelay = std::chrono::seconds(25);
constexpr auto kCheckInterval = std::chrono::seconds(21'600);

}  // namespace

void Updater::run_update_thread() {
  if (auto text = services_.files.read(update_dir() / "result.json"); text.ok()) {
    if (auto outcome = record::read_text<records::Outcome>(*text); outcome.ok()) {
      if (outcome->ok) {
        services_.toast("success", "Quenda updated",
                        std::string("You're on version ") + app::kVersion);
      } else {
        services_.toast("warning", "The update didn't install",
                        "Quenda is still on the previous version. Try again from Settings.");
        set_update_failed(outcome->message);
      }
    }
  }
  services_.clock.sleep_for(kFolderDelay);
  {
    // A download started in the first seconds keeps its folder.
    std::unique_lock check(check_lock_, std::try_to_lock);
    // A swap journal still there is a rollback that could not end: the next start tries again.
    if (check.owns_lock() && !services_.files.exists(update_dir() / kSwapJournalName))
      (void)services_.files.remove_tree(update_dir());
  }
  services_.clock.sleep_for(kFirstCheckDelay);
  // Remembers the last version shown, so repeated checks give one toast per version, and a later
  // release gets its own.
  std::string announced;
  for (;;) {
    // The setting is read anew each round; while it is off the loop keeps waiting.
    if (services_.check_updates() && check_for_update()) {
      auto status = update_state();
      if (status.state == "available" && status.latest != announced) {
        announced = status.latest;
        services_.toast("neutral", "Quenda " + status.latest + " is available",
                        "Open Settings to update");
      }
    }
    services_.clock.sleep_for(kCheckInterval);
  }
}

}  // namespace quenda::updater
