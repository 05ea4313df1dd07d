/*
 * Turns numbers and paths into text for command lines, replies and file names, and reads cached
 * number lists back. The functions hold no state of their own. The seconds and gain writers
 * replace non-finite input before handing it to one shared fixed-decimal helper.
 */
#include <charconv>
#include <cmath>

#include "app/editor/editor.hpp"
#include "app/library/names.hpp"
#include "common/json/parse.hpp"
#include "common/json/utf8.hpp"

namespace quenda::editor {

namespace {

std::string fixed_text(double value, int decimals) {
  char buffer[64];
  auto [end, failed] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // Fixed notation spells out every integer digit, so a value such as 1e100 overflows the 64
  // characters and becomes "0".
  if (failed != std::errc()) return "0";
  return std::string(buffer, end);
}

}  // namespace

std::optional<std::vector<double>> read_cached_numbers(Editor& editor,
                                                       const std::filesystem::path& file) {
  auto text = editor.tools.files().read(file);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<double> numbers;
  for (const json::Value& value : parsed->as_array()) {
    // One element that is not a number rejects the whole list, so callers never get a partial one;
    // an empty array still gives an empty list.
    if (!value.is_number()) return std::nullopt;
    numbers.push_back(value.as_number().to_double());
  }
  return numbers;
}

std::string seconds_text(double seconds) {
  return fixed_text(std::isfinite(seconds) ? seconds : 0, 3);
}

std::string gain_text(double decibels) {
  return fixed_text(std::isfinite(decibels) ? decibels : 0, 2);
}

std::string shortest_text(double value) {
  char buffer[64];
  auto [end, failed] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (failed != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string path_text(const std::filesystem::path& path) {
  return json::sanitize_utf8(path.native());
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string extension(library::split_file_name(path.filename().native()).extension);
  for (char& c : extension) {
    // Only ASCII letters change, so the bytes of multi-byte UTF-8 characters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::filesystem::path work_file_for(const std::filesystem::path& final_file) {
  std::filesystem::path work = final_file;
  // The old extension stays last, so FFmpeg can still choose the output format from the name.
  work.replace_extension(".tmp" + final_file.extension().native());
  return work;
}

}  // namespace quenda::editor
