/*
 * Ties the library's operations to named commands that the pages call. Each body that takes
 * arguments checks them first and returns their error before doing anything else. Listing and bulk
 * deletion hand their file work to the runtime's blocking side and wait for its result, and both
 * deleting commands then send library_changed to the windows. The bodies hold the library by
 * reference, so it must outlive the registered commands.
 */
#include "app/library/commands.hpp"

#include "app/bridge/events.hpp"
#include "common/json/record.hpp"
#include "common/json/write.hpp"

namespace quenda::library {

namespace fs = std::filesystem;
using app::CommandCall;
using app::CommandKind;
using app::JsonText;

// Writes each entry straight into the text, so only one entry at a time exists as a JSON value. No
// entries give "[]".
app::JsonText clip_list_reply(const std::vector<ClipEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    // The entry as a value: its keys come out sorted, as values built for the pages do.
    json::write_compact(record::to_value(entries[i]), out);
  }
  out += ']';
  return JsonText{std::move(out)};
}

namespace {

JsonText string_list_reply(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, texts[i]);
  }
  out += ']';
  return JsonText{std::move(out)};
}

}  // namespace

void register_library_commands(app::CommandBridge& bridge, Library& library, CommandHost host) {
  // Every body holds the host, which lives as long as the last of them.
  auto h = std::make_shared<CommandHost>(std::move(host));

  bridge.add(
      "list_clips", CommandKind::task, [&library, h](const CommandCall& call) -> Result<JsonText> {
        auto limit = call.optional<std::uint64_t>("limit");
        if (!limit) return limit.take_error();
        // Read once, so the folder opened to the pages and the folder walked are the same even if
        // the settings change meanwhile.
        const fs::path root = h->output_dir();
        // Done before the reply goes out, so the pages may load the clips as soon as they learn of
        // them.
        h->allow_tree(root);
        auto listing = h->runtime.spawn_blocking([&library, root, limit = *limit] {
          return collect_clips(library.clip_files(), root, limit.value_or(default_list_limit));
        });
        return clip_list_reply(listing.get());
      });

  bridge.add(
      "delete_clip", CommandKind::sync, [&library, h](const CommandCall& call) -> Result<JsonText> {
        auto path = call.required_path("path", outside_replay_folder);
        if (!path) return path.take_error();
        auto deleted = move_to_recycle_bin(library.clip_files(), h->output_dir(), *path);
        if (!deleted) return deleted.take_error();
        // Sent only after a successful deletion; a refused path returns above without an event.
        h->emit(app::events::library_changed, app::value_reply(json::Object{{"deleted", *path}}));
        return app::null_reply();
      });

  bridge.add("delete_clips", CommandKind::task,
             [&library, h](const CommandCall& call) -> Result<JsonText> {
               auto paths = call.required<std::vector<std::string>>("paths");
               if (!paths) return paths.take_error();
               const fs::path root = h->output_dir();
               auto deleting = h->runtime.spawn_blocking([&library, root, paths = *paths] {
                 std::vector<std::string> failed;
                 for (const std::string& path : paths) {
                   // A failure does not stop the loop: with three paths of which the second is
                   // refused, the first and third still go to the trash and the reply lists the
                   // second.
                   if (!move_to_recycle_bin(library.clip_files(), root, path)) {
                     failed.push_back(path);
                   }
                 }
                 return failed;
               });
               const auto failed = deleting.get();
               // Sent whatever the outcome, without naming paths. Failures travel in the reply,
               // which is not an error; an empty array means that every clip went.
               h->emit(app::events::library_changed, app::value_reply(json::Object{}));
               return string_list_reply(failed);
             });

  bridge.add("reveal_clip", CommandKind::sync,
             [&library](const CommandCall& call) -> Result<JsonText> {
               auto path = call.required_path("path", outside_replay_folder);
               if (!path) return path.take_error();
               library.clip_files().file_manager.show_item(*path);
               return app::null_reply();
             });

  bridge.add("open_folder", CommandKind::sync,
             [&library, h](const CommandCall& call) -> Result<JsonText> {
               auto cut = call.optional<bool>("cut");
               if (!cut) return cut.take_error();
               fs::path folder = h->output_dir();
               // The folder is created before it is opened, since "Cut" need not exist until a
               // first cut is made. A failed creation does not stop the opening.
               if (cut->value_or(false)) folder /= "Cut";
               (void)library.clip_files().files.create_folders(folder);
               library.clip_files().file_manager.open_folder(folder);
               return app::null_reply();
             });

  bridge.add("disk_info", CommandKind::sync, [&library, h](const CommandCall&) -> Result<JsonText> {
    return app::value_reply(disk_info(library.clip_files(), h->output_dir()));
  });
}

}  // namespace quenda::library
