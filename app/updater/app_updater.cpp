/*
 * Connects the updater to the real system and to the app. Helper mode and the recovery of a
 * stopped swap work without an App, on a bundle of real services; an ordinary start then passes an
 * endpoint to install_updater, whose Updater goes on to spawn_update_thread. The Updater reaches
 * the app through callbacks that hold it by reference, so the app must outlive every call the
 * updater makes.
 */
#include "app/updater/app_updater.hpp"

#include <thread>

#include "app/bridge/events.hpp"
#include "app/settings/store.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shell/startup.hpp"
#include "app/updater/commands.hpp"
#include "app/updater/helper.hpp"
#include "platform/environment.hpp"
#include "platform/paths.hpp"
#include "platform/uninstall_entry.hpp"

namespace quenda::updater {
namespace {

// The value after a switch, when there is one.
std::optional<std::string> value_after(const std::vector<std::string>& args,
                                       const std::string& name) {
  // Stops one short of the end, so a switch in last place has no value and gives nothing. The sum
  // at + 1 also keeps an empty list out of the loop, where size() - 1 would wrap around. The first
  // match wins.
  for (std::size_t at = 0; at + 1 < args.size(); ++at) {
    if (args[at] == name) return args[at + 1];
  }
  return std::nullopt;
}

HelperServices real_helper_services() {
  return {platform::real_files(), platform::real_process_handoff(),
          platform::real_uninstall_entry(), real_updater_clock()};
}

}  // namespace

UpdateEndpoint built_in_endpoint() {
  return UpdateEndpoint{QUENDA_UPDATE_BASE_URL, QUENDA_UPDATE_PUBLIC_KEY, {}};
}

// Each switch replaces its own field only: "--update-url" alone keeps the built-in key.
UpdateEndpoint endpoint_from_arguments(const std::vector<std::string>& args) {
  UpdateEndpoint endpoint = built_in_endpoint();
  if (auto url = value_after(args, "--update-url")) endpoint.base_url = *url;
  if (auto key = value_after(args, "--update-key")) endpoint.public_key_hex = *key;
  if (auto ca = value_after(args, "--update-ca")) endpoint.ca_file = *ca;
  return endpoint;
}

std::optional<int> run_update_helper_mode(const std::vector<std::string>& args) {
  return run_update_helper(args, real_helper_services());
}

void recover_interrupted_update() {
  // Takes the environment from the platform because no App exists yet at this point.
  auto folder = update_folder_in(records::data_dir(platform::real_environment()));
  (void)recover_interrupted_swap(folder, real_helper_services());
}

Updater& install_updater(app::App& app, UpdateEndpoint endpoint) {
  // Lives until the process ends: the update thread and the commands hold it.
  auto* updater = new Updater(
      UpdaterServices{std::move(endpoint), records::data_dir(app.environment()),
                      platform::running_program_path(), app.files(), platform::real_https_client(),
                      platform::real_process_handoff(), real_updater_clock(),
                      [&app](const records::UpdateStatus& status) {
                        app.emit(app::events::update_state, app::record_reply(status));
                      },
                      [&app](std::string_view kind, std::string_view title,
                             std::string_view detail) { app::toast(app, kind, title, detail); },
                      [&app] {
                        // Read afresh at each call, so a changed setting counts from the next time
                        // the updater asks; the lock keeps the read from racing a change.
                        std::lock_guard lock(app.state().settings_mutex);
                        return app.state().live_settings.check_updates;
                      },
                      [&app] { app::quit_app(app); }});
  register_updater_commands(app.bridge(), app.runtime(), *updater);
  return *updater;
}

// The detached thread keeps using the reference after this returns, so pass the Updater from
// install_updater, which is never deleted, and not one with a shorter life.
void spawn_update_thread(Updater& updater) {
  std::thread([&updater] { updater.run_update_thread(); }).detach();
}

}  // namespace quenda::updater
