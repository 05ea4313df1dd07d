/*
 * Lists the events sent to the pages, with the window each is meant for, and gives C++ code a
 * constant for each name. The constants pass through listed(), which searches the table during
 * compilation, so a constant cannot hold a name the table lacks. The table must therefore stand
 * before them.
 */
#pragma once

#include <string_view>

namespace quenda::app::events {

// An event the backend sends to the pages: an area and a topic joined by "://".
struct Listed {
  // The full text, area and topic together, which listed() compares as a whole and with case.
  std::string_view name;
  // The one window it is sent to; empty for every window.
  std::string_view window;
};

// Every event, the pages' list of names is written from (records-cli typescript).
inline constexpr Listed every[] = {
    {"app://settings", ""},
    {"app://caps", ""},
    {"replay://state", ""},
    {"replay://status", ""},
    {"rec://state", ""},
    {"rec://progress", ""},
    {"library://changed", ""},
    {"shots://changed", ""},
    {"export://progress", ""},
    {"highlights://progress", ""},
    {"editor://open", ""},
    {"voice://state", ""},
    {"voice://meters", ""},
    {"mixer://state", ""},
    {"voicecmd://state", ""},
    {"update://state", ""},
    {"recframe://area", "recframe"},
    {"editor://close", "editor"},
    {"launcher://open", "launcher"},
    {"launcher://release", "launcher"},
    {"launcher://close", "launcher"},
    {"hud://toast", "hud"},
    {"indicator://state", "indicator"},
    {"indicator://saved", "indicator"},
    {"shot://open", "shot"},
    {"shot://cancel", "shot"},
    {"main://navigate", "main"},
};

// The name of a listed event; a name the list lacks does not compile.
consteval std::string_view listed(std::string_view name) {
  for (const Listed& event : every) {
    if (event.name == name) return name;
  }
  throw "not a listed event";
}

// The constants follow the table's order and carry the name alone; the window is found only in the
// table. A new event needs its table entry first. The reverse is not checked: an entry without a
// constant still compiles.
inline constexpr std::string_view settings = listed("app://settings");
inline constexpr std::string_view caps = listed("app://caps");
inline constexpr std::string_view replay_state = listed("replay://state");
inline constexpr std::string_view replay_status = listed("replay://status");
inline constexpr std::string_view rec_state = listed("rec://state");
inline constexpr std::string_view rec_progress = listed("rec://progress");
inline constexpr std::string_view library_changed = listed("library://changed");
inline constexpr std::string_view shots_changed = listed("shots://changed");
inline constexpr std::string_view export_progress = listed("export://progress");
inline constexpr std::string_view highlights_progress = listed("highlights://progress");
// Listed for every window, unlike editor_close, which is for the editor window alone.
inline constexpr std::string_view editor_open = listed("editor://open");
inline constexpr std::string_view voice_state = listed("voice://state");
inline constexpr std::string_view voice_meters = listed("voice://meters");
inline constexpr std::string_view mixer_state = listed("mixer://state");
inline constexpr std::string_view voicecmd_state = listed("voicecmd://state");
inline constexpr std::string_view update_state = listed("update://state");
// From here to the end, each name is listed for a single window.
inline constexpr std::string_view recframe_area = listed("recframe://area");
inline constexpr std::string_view editor_close = listed("editor://close");
inline constexpr std::string_view launcher_open = listed("launcher://open");
inline constexpr std::string_view launcher_release = listed("launcher://release");
inline constexpr std::string_view launcher_close = listed("launcher://close");
inline constexpr std::string_view hud_toast = listed("hud://toast");
inline constexpr std::string_view indicator_state = listed("indicator://state");
inline constexpr std::string_view indicator_saved = listed("indicator://saved");
inline constexpr std::string_view shot_open = listed("shot://open");
inline constexpr std::string_view shot_cancel = listed("shot://cancel");
inline constexpr std::string_view main_navigate = listed("main://navigate");

}  // namespace quenda::app::events
