/*
 * Keeps one desktop entry per name in the autostart folder below the user's settings folder, going
 * through the injected file and environment interfaces. Writing escapes the program path in three
 * passes to build the Exec value. Reading gives that value back still escaped, so for the same
 * program and argument it equals what desktop_exec_value builds.
 */
#include "platform/autostart.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace quenda::platform {
namespace {

// Inside double quotes these four characters keep a special meaning in an Exec line, so each gets
// a backslash.
std::string quoted_argument(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A single percent sign starts a field code in Exec; doubled, it stands for itself, so "50%"
// becomes "50%%".
std::string without_field_codes(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string desktop_string(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The value of the Exec key of the [Desktop Entry] group, as written.
std::optional<std::string> exec_of(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  bool in_entry = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      in_entry = line == "[Desktop Entry]";
    } else if (in_entry && line.starts_with("Exec=")) {
      return line.substr(5);
    }
  }
  return std::nullopt;
}

}  // namespace

// The string escaping has to come last, because readers undo it first. A backslash in the path is
// doubled by the quoting and doubled again here, giving four. The argument stays outside the
// quotes, so it must already be fit for an Exec line.
std::string desktop_exec_value(const std::filesystem::path& program, const std::string& argument) {
  return desktop_string(without_field_codes(quoted_argument(program.string())) + " " + argument);
}

std::filesystem::path XdgAutostart::folder() const {
  auto settings = environment_.folder(KnownFolder::settings);
  return (settings ? *settings : std::filesystem::path(".")) / "autostart";
}

std::filesystem::path XdgAutostart::entry(const std::string& name) const {
  std::string file = name;
  // Names that differ only in ASCII case share one entry. The lambda takes unsigned char because
  // tolower is undefined for negative values.
  std::transform(file.begin(), file.end(), file.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return folder() / (file + ".desktop");
}

Result<void> XdgAutostart::open() {
  return files_.create_folders(folder());
}

std::optional<std::string> XdgAutostart::command(const std::string& name) {
  auto text = files_.read(entry(name));
  // With an explicit length the check also refuses NUL bytes inside the text.
  if (!text.ok() || !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr))
    return std::nullopt;
  return exec_of(*text);
}

Result<void> XdgAutostart::write(const std::string& name, const std::filesystem::path& program,
                                 const std::string& argument) {
  std::string text = "[Desktop Entry]\nType=Application\nName=" + desktop_string(name) +
                     "\nExec=" + desktop_exec_value(program, argument) +
                     "\nX-GNOME-Autostart-enabled=true\n";
  return files_.replace_atomically(entry(name), text);
}

void XdgAutostart::remove(const std::string& name) {
  (void)files_.remove(entry(name));
}

}  // namespace quenda::platform
