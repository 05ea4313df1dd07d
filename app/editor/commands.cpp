/*
 * Connects page calls to the editor's work. Each preview or export command reads its arguments
 * from the call, returns the first argument error, runs the work on the runtime's blocking pool,
 * waits for it and turns the result into JSON. Files that a page is to open are allowed through
 * the host before the reply names them. Cancelling skips the pool and acts on the runner of the
 * editor that all the commands share.
 */
#include "app/editor/commands.hpp"

#include "app/bridge/events.hpp"
#include "app/editor/export.hpp"
#include "app/editor/frames.hpp"
#include "app/editor/peaks.hpp"
#include "app/editor/previews.hpp"
#include "common/json/write.hpp"

namespace quenda::editor {

namespace fs = std::filesystem;
using app::CommandCall;
using app::CommandKind;
using app::JsonText;

namespace {

// Builds the array by hand, with a comma before every element but the first: 1.5 and 2.5 give
// [1.5,2.5], and an empty list gives [].
JsonText numbers_reply(const std::vector<double>& numbers) {
  std::string out = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += ',';
    json::write_f64(out, numbers[i]);
  }
  out += ']';
  return JsonText{std::move(out)};
}

// Same layout as numbers_reply, but each path goes through write_string, which quotes it and
// escapes characters that would break the JSON.
JsonText paths_reply(const std::vector<fs::path>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, path_text(paths[i]));
  }
  out += ']';
  return JsonText{std::move(out)};
}

// Runs the blocking work on the runtime's pool and waits for it; a job that threw becomes the
// command's failure.
template <class Work>
auto on_blocking_pool(app::TaskRuntime& runtime, Work work) -> Result<std::invoke_result_t<Work>> {
  // Work that itself returns a Result comes back as a Result inside a Result: the outer one fails
  // when the job threw, the inner one when the work reported an error. Callers of such work must
  // check both.
  auto job = runtime.spawn_blocking(std::move(work));
  try {
    // get() blocks until the job ends and rethrows what it threw. Only exceptions derived from
    // std::exception are turned into an error here.
    return job.get();
  } catch (const std::exception& failure) {
    return Error("The background job failed").because(failure.what());
  }
}

void register_preview_commands(app::CommandBridge& bridge, Editor& editor,
                               std::shared_ptr<EditorHost> h) {
  bridge.add("editor_load", CommandKind::task,
             [&editor, h](const CommandCall& call) -> Result<JsonText> {
               auto path = call.required<std::string>("path");
               if (!path) return path.take_error();
               // A failed read is an error, while an absent value is a success holding nothing,
               // which becomes false below.
               auto force_proxy = call.optional<bool>("forceProxy");
               if (!force_proxy) return force_proxy.take_error();
               auto loaded = on_blocking_pool(
                   h->runtime, [&editor, path = *path, force = force_proxy->value_or(false)] {
                     return load_editor_clip(editor, path, force);
                   });
               // First the error of a job that threw, then the loader's own error.
               if (!loaded) return loaded.take_error();
               if (!*loaded) return loaded->take_error();
               // Only a file that probed as media is opened to the pages.
               h->allow_file(*path);
               return app::value_reply(**loaded);
             });

  bridge.add("clip_thumbnail", CommandKind::task,
             [&editor, h](const CommandCall& call) -> Result<JsonText> {
               auto path = call.required<std::string>("path");
               if (!path) return path.take_error();
               auto made = on_blocking_pool(
                   h->runtime, [&editor, path = *path] { return make_thumbnail(editor, path); });
               if (!made) return made.take_error();
               // Having no thumbnail is not a failure: the page gets null and no file is allowed.
               if (!*made) return app::null_reply();
               // The allowed file is the thumbnail, not the clip, and it is allowed before the
               // page learns its path.
               h->allow_file(**made);
               return app::value_reply(path_text(**made));
             });

  bridge.add("editor_filmstrip", CommandKind::task,
             [&editor, h](const CommandCall& call) -> Result<JsonText> {
               auto path = call.required<std::string>("path");
               if (!path) return path.take_error();
               auto count = call.optional<std::uint64_t>("count");
               if (!count) return count.take_error();
               auto frames = on_blocking_pool(
                   h->runtime,
                   [&editor, path = *path, count = count->value_or(default_filmstrip_count)] {
                     return make_filmstrip(editor, path, count);
                   });
               if (!frames) return frames.take_error();
               // The page loads each frame by its path, so every one must be allowed, not just the
               // first.
               for (const fs::path& frame : *frames)
                 h->allow_file(frame);
               return paths_reply(*frames);
             });

  bridge.add("editor_keyframes", CommandKind::task,
             [&editor, h](const CommandCall& call) -> Result<JsonText> {
               auto path = call.required<std::string>("path");
               if (!path) return path.take_error();
               auto times = on_blocking_pool(
                   h->runtime, [&editor, path = *path] { return read_keyframes(editor, path); });
               if (!times) return times.take_error();
               return numbers_reply(*times);
             });

  bridge.add(
      "editor_peaks", CommandKind::task, [&editor, h](const CommandCall& call) -> Result<JsonText> {
        auto path = call.required<std::string>("path");
        if (!path) return path.take_error();
        auto track = call.required<std::uint64_t>("track");
        if (!track) return track.take_error();
        auto buckets = call.optional<std::uint64_t>("buckets");
        if (!buckets) return buckets.take_error();
        auto peaks =
            on_blocking_pool(h->runtime, [&editor, path = *path, track = *track,
                                          buckets = buckets->value_or(default_peak_buckets)] {
              return compute_peaks(editor, path, track, buckets);
            });
        if (!peaks) return peaks.take_error();
        // peaks_json already returns JSON text, so it is wrapped as it stands; value_reply would
        // be for a value still to be written.
        return JsonText{peaks_json(*peaks)};
      });
}

void register_export_commands(app::CommandBridge& bridge, Editor& editor,
                              std::shared_ptr<EditorHost> h) {
  bridge.add(
      "export_clip", CommandKind::task, [&editor, h](const CommandCall& call) -> Result<JsonText> {
        auto request = call.required<records::ExportRequest>("req");
        if (!request) return request.take_error();
        // A new host is made for each export. Its callbacks hold h by shared pointer, so the
        // EditorHost they call stays alive while the job runs. The clipboard result is discarded,
        // so a failed copy does not turn a finished export into an error.
        ExportHost host{
            h->output_dir,
            [h](double fraction) {
              h->emit(app::events::export_progress, app::value_reply(fraction));
            },
            [h](const fs::path& file) { (void)h->copy_file_to_clipboard(file); },
            [h](const std::string& path) {
              // The payload is an object with one member, such as {"path":"/v/a.mp4"}, while the
              // progress event carries a bare number.
              h->emit(app::events::library_changed, app::value_reply(json::Object{{"path", path}}));
            }};
        auto exported = on_blocking_pool(
            h->runtime, [&editor, host = std::move(host), request = std::move(*request)] {
              return export_clip(editor, host, request);
            });
        // As in editor_load, a job that threw is told apart from an export that returned an error.
        if (!exported) return exported.take_error();
        if (!*exported) return exported->take_error();
        return app::value_reply(**exported);
      });

  // Takes no argument, so it cannot name one export; it acts on the shared runner and replies null
  // whether or not an export was running. It needs no pool thread, so it does not queue behind the
  // export it is meant to stop.
  bridge.add("cancel_export", CommandKind::sync, [&editor](const CommandCall&) -> Result<JsonText> {
    editor.runner.cancel_export();
    return app::null_reply();
  });
}

}  // namespace

// The host is moved into shared ownership, but the editor is captured by reference and must
// outlive every command registered on the bridge.
void register_editor_commands(app::CommandBridge& bridge, Editor& editor, EditorHost host) {
  // Every body holds the host, which lives as long as the last of them.
  auto h = std::make_shared<EditorHost>(std::move(host));
  register_preview_commands(bridge, editor, h);
  register_export_commands(bridge, editor, h);
}

}  // namespace quenda::editor
