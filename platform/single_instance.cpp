/*
 * Turns a start's working folder and arguments into one compact JSON array and back. The folder
 * comes first, so folder "/tmp" with arguments "app" and "x" becomes ["/tmp","app","x"].
 */
#include "platform/single_instance.hpp"

#include "common/json/parse.hpp"
#include "common/json/write.hpp"

namespace quenda::platform {

std::string encode_start_message(const std::vector<std::string>& args,
                                 const std::string& working_folder) {
  json::Array items;
  items.emplace_back(working_folder);
  for (const auto& arg : args)
    items.emplace_back(arg);
  return json::to_compact(json::Value(std::move(items)));
}

bool decode_start_message(std::string_view text, std::vector<std::string>& args,
                          std::string& working_folder) {
  auto parsed = json::parse(text);
  // An empty array is refused because the folder is required; a folder without arguments is
  // accepted.
  if (!parsed.ok() || !parsed->is_array() || parsed->as_array().empty()) return false;
  const json::Array& items = parsed->as_array();
  // Every item is checked before anything is written, so a refused message leaves the caller's
  // values untouched.
  for (const auto& item : items) {
    if (!item.is_string()) return false;
  }
  working_folder = items.front().as_string();
  args.clear();
  for (std::size_t i = 1; i < items.size(); ++i)
    args.push_back(items[i].as_string());
  return true;
}

}  // namespace quenda::platform
