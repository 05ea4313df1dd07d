/*
 * Turns hotkey text into modifier bits and one X keysym. The text is cut at each "+" and
 * lower-cased; the last part must name a key and the parts before it modifiers. The lookups
 * compare against lower-case names only, so they rely on that earlier step. One part that is not
 * understood refuses the whole text.
 */
#include "platform/global_shortcuts.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace quenda::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 127 can become.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The physical key codes the hotkey field keeps, lower-cased, with their keysyms.
constexpr std::pair<std::string_view, std::uint32_t> kNamedKeys[] = {
    {"space", 0x0020},
    {"backquote", 0x0060},
    {"minus", 0x002d},
    {"equal", 0x003d},
    {"bracketleft", 0x005b},
    {"bracketright", 0x005d},
    {"backslash", 0x005c},
    {"semicolon", 0x003b},
    {"quote", 0x0027},
    {"comma", 0x002c},
    {"period", 0x002e},
    {"slash", 0x002f},
    {"home", 0xff50},
    {"end", 0xff57},
    {"pageup", 0xff55},
    {"pagedown", 0xff56},
    {"insert", 0xff63},
    {"delete", 0xffff},
    {"printscreen", 0xff61},
    {"scrolllock", 0xff14},
    {"pause", 0xff13},
    {"numpad0", 0xffb0},
    {"numpad1", 0xffb1},
    {"numpad2", 0xffb2},
    {"numpad3", 0xffb3},
    {"numpad4", 0xffb4},
    {"numpad5", 0xffb5},
    {"numpad6", 0xffb6},
    {"numpad7", 0xffb7},
    {"numpad8", 0xffb8},
    {"numpad9", 0xffb9},
    {"numpadadd", 0xffab},
    {"numpadsubtract", 0xffad},
    {"numpadmultiply", 0xffaa},
    {"numpaddivide", 0xffaf},
    {"numpaddecimal", 0xffae},
    {"numpadenter", 0xff8d},
    {"numpadequal", 0xffbd},
    {"numpadcomma", 0xffac},
    {"numpadseparator", 0xffac},
    {"numpadparenleft", 0x0028},
    {"numpadparenright", 0x0029},
    {"numpadbackspace", 0xff08},
    {"numpadclear", 0xff0b},
    {"numpadhash", 0x0023},
};

// Function keysyms are consecutive, so "f10" becomes 0xffbe + 9 = 0xffc7.
constexpr std::uint32_t kF1 = 0xffbe;

std::optional<std::uint32_t> modifier_of(const std::string& name) {
  if (name == "ctrl" || name == "control") return kHotkeyCtrl;
  if (name == "shift") return kHotkeyShift;
  if (name == "alt") return kHotkeyAlt;
  if (name == "super" || name == "meta" || name == "win") return kHotkeySuper;
  return std::nullopt;
}

std::optional<std::uint32_t> keysym_of(const std::string& name) {
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
    // Keysyms of ASCII letters and digits equal their character codes: "a" and "KeyA" both give
    // 0x61.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0]));  // already lower
  }
  // "KeyA" and "Digit1", the physical codes of letters and digits.
  if (name.size() == 4 && name.starts_with("key") && std::isalpha(name[3])) {
    return static_cast<std::uint32_t>(name[3]);
  }
  if (name.size() == 6 && name.starts_with("digit") && std::isdigit(name[5])) {
    return static_cast<std::uint32_t>(name[5]);
  }
  // A lone "f" was already taken as a letter. At most two digits reach stoi, so it cannot
  // overflow; "f0" and "f25" are refused, while "f05" reads as F5.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(c); })) {
    int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return kF1 + static_cast<std::uint32_t>(number - 1);
    return std::nullopt;
  }
  for (auto [code, keysym] : kNamedKeys) {
    if (code == name) return keysym;
  }
  return std::nullopt;
}

}  // namespace

Result<Hotkey> parse_hotkey(std::string_view text) {
  Hotkey hotkey;
  hotkey.text = std::string(text);
  auto refuse = [&] { return Error("\"" + std::string(text) + "\" is not a key combination"); };
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    // Empty pieces are kept, so "Ctrl++" yields "ctrl", "" and "" and fails as an unknown
    // modifier. Empty text yields one empty piece, which keeps parts.back() valid below.
    parts.push_back(
        lower(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto modifier = modifier_of(parts[i]);
    // A repeated modifier is refused even under another name: "Ctrl+Control+A" finds its bit
    // already set.
    if (!modifier || (hotkey.modifiers & *modifier)) return refuse();
    hotkey.modifiers |= *modifier;
  }
  // Modifiers are no keys here, so "Ctrl" or "Ctrl+Shift" alone is refused.
  auto keysym = keysym_of(parts.back());
  if (!keysym) return refuse();
  hotkey.keysym = *keysym;
  return hotkey;
}

}  // namespace quenda::platform
