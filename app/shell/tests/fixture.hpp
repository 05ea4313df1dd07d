/*
 * Puts an App over fake platform services, so that tests can run the shell with its known folders
 * in a temporary place. The constructor points each known folder at a subfolder and then installs
 * the shell's hooks, but it does not run setup: a test prepares files or failures first, calls
 * app_setup itself and reads the outcome from the fakes.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "app/shell/startup.hpp"
#include "platform/fake/environment.hpp"
#include "platform/fake/files.hpp"
#include "platform/fake/webview.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::app::testing {

// The program's shell over the fakes, with every known folder in a temporary folder.
class ShellFixture {
 public:
  ShellFixture() {
    using platform::KnownFolder;
    // A test that puts a file in place before setup creates the parent folder itself first.
    for (auto [which, name] :
         std::vector<std::pair<KnownFolder, const char*>>{{KnownFolder::settings, "config"},
                                                          {KnownFolder::data, "data"},
                                                          {KnownFolder::profile, "home"},
                                                          {KnownFolder::videos, "Videos"},
                                                          {KnownFolder::pictures, "Pictures"},
                                                          {KnownFolder::documents, "Documents"}}) {
      environment.set_folder(which, folder / name);
    }
    install_shell_hooks(app);
  }

  std::filesystem::path settings_file() { return folder / "config" / "Quenda" / "settings.json"; }
  std::filesystem::path data() { return folder / "data" / "Quenda"; }

  // The events of one name, in the order sent.
  std::vector<platform::fake::SentEvent> events_named(const std::string& name) {
    std::vector<platform::fake::SentEvent> found;
    for (auto& event : shell.events()) {
      if (event.event == name) found.push_back(event);
    }
    return found;
  }

  // The order of these members matters: store and app are built from the members above them, and
  // destruction runs in reverse, so app goes first and the folder last.
  platform::testing::TemporaryFolder folder;
  platform::fake::FakeEnvironment environment;
  platform::fake::FakeFiles files;
  records::SettingsStore store{environment, files, 4242, [] { return false; }};
  TaskRuntime runtime;
  platform::fake::FakeWebViewShell shell;
  App app{AppServices{shell, environment, files, store, runtime}};
};

}  // namespace quenda::app::testing
