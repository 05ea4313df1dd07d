/*
 * Connects four updater operations to the command bridge. The check and the download are task
 * commands that run on the blocking pool through one shared wrapper, while the state query and the
 * install are sync commands that call the updater directly. The handlers hold references to the
 * updater and the runtime, so both must live as long as the handlers can be called.
 */
#include "app/updater/commands.hpp"

#include <exception>

namespace quenda::updater {
namespace {

// Runs the work on the blocking pool and waits for it; a job that throws answers its text.
template <class Work>
Result<app::JsonText> run_blocking(app::TaskRuntime& runtime, Work work) {
  auto job = runtime.spawn_blocking(std::move(work));
  try {
    job.get();
  } catch (const std::exception& failure) {
    return Error(failure.what());
  } catch (...) {
    return Error("The update job failed");
  }
  return app::null_reply();
}

}  // namespace

void register_updater_commands(app::CommandBridge& bridge, app::TaskRuntime& runtime,
                               Updater& updater) {
  bridge.add("update_state", app::CommandKind::sync, [&updater](const app::CommandCall&) {
    return Result<app::JsonText>(app::record_reply(updater.update_state()));
  });
  bridge.add("update_check", app::CommandKind::task, [&runtime, &updater](const app::CommandCall&) {
    return run_blocking(runtime, [&updater] { (void)updater.check_for_update(); });
  });
  bridge.add("update_download", app::CommandKind::task,
             [&runtime, &updater](const app::CommandCall&) {
               // A failed download still answers null here: download_update() returns nothing and
               // puts the failure's text into the update status instead.
               return run_blocking(runtime, [&updater] { updater.download_update(); });
             });
  bridge.add("update_install", app::CommandKind::sync, [&updater](const app::CommandCall&) {
    auto installed = updater.update_install();
    if (!installed.ok()) return Result<app::JsonText>(Error(installed.error().text()));
    return Result<app::JsonText>(app::null_reply());
  });
}

}  // namespace quenda::updater
