/*
 * Builds crash-safe replacement and cross-volume moves from the single steps that an
 * implementation of Files supplies. Both keep a strict order: the bytes are complete under some
 * name before the target folder is synced, and a move removes the original last. A failed step
 * comes back as the cause of one sentence naming the paths. The function that makes temporary
 * names and the one that recognises them share one format and must change together.
 */
#include "platform/files.hpp"

#include <atomic>
#include <charconv>
#include <random>

#include "platform/paths.hpp"

namespace quenda::platform {

namespace fs = std::filesystem;

namespace {

// A bare name such as "a.txt" has an empty parent path, which names no folder to sync, so "."
// stands in.
fs::path folder_of(const fs::path& path) {
  return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

}  // namespace

bool holds_nul(const fs::path& path) {
  return path.native().find('\0') != fs::path::string_type::npos;
}

fs::path temporary_beside(const fs::path& target) {
  static const std::uint64_t process_token = std::random_device{}();
  static std::atomic<std::uint64_t> counter{0};
  // Sixteen hex digits hold any 64-bit value; to_chars writes no terminator, hence the string is
  // built from a pointer range.
  char token[17];
  auto end = std::to_chars(token, token + sizeof token, process_token, 16).ptr;
  return target.parent_path() / ("." + target.filename().string() + "." + std::string(token, end) +
                                 "-" + std::to_string(counter.fetch_add(1)) + ".tmp");
}

bool is_temporary_beside(const fs::path& target, std::string_view name) {
  const std::string prefix = "." + target.filename().string() + ".";
  constexpr std::string_view suffix = ".tmp";
  // The length test keeps prefix and suffix from sharing a dot: for target "a", ".a.tmp" starts
  // with ".a." and ends with ".tmp", yet 6 - 3 - 4 would wrap around in the substr below.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return false;
  std::string_view tokens = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  auto dash = tokens.find('-');
  if (dash == std::string_view::npos) return false;
  auto all_of = [](std::string_view digits, const char* allowed) {
    return !digits.empty() && digits.find_first_not_of(allowed) == std::string_view::npos;
  };
  return all_of(tokens.substr(0, dash), "0123456789abcdef") &&
         all_of(tokens.substr(dash + 1), "0123456789");
}

Result<void> Files::replace_atomically(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = temporary_beside(path);
  auto fail = [&](Error cause) -> Result<void> {
    (void)remove(temporary);
    return Error("Could not save " + quoted(path)).because(cause);
  };
  if (auto written = write(temporary, bytes, Durability::synced); !written) {
    return fail(written.take_error());
  }
  auto renamed = rename(temporary, path, AtTarget::replace);
  if (!renamed) return fail(renamed.take_error());
  if (*renamed == RenameOutcome::across_volumes) {
    return fail(Error("the temporary file landed on another volume"));
  }
  if (auto synced = sync_folder(folder_of(path)); !synced) {
    // The rename has used up the temporary name, so there is nothing for fail() to remove.
    return Error("Could not save " + quoted(path)).because(synced.take_error());
  }
  return {};
}

Result<void> Files::move(const fs::path& from, const fs::path& to, AtTarget at_target) {
  const std::string failure = "Could not move " + quoted(from) + " to " + quoted(to);
  auto renamed = rename(from, to, at_target);
  if (!renamed) return Error(failure).because(renamed.take_error());
  if (*renamed == RenameOutcome::renamed) return {};

  auto source = info(from);
  if (!source) return Error(failure).because(source.take_error());
  if (source->kind != FileKind::file) {
    return Error(failure).because("only files can be moved to another volume");
  }
  if (auto copied = copy(from, to, at_target); !copied) {
    return Error(failure).because(copied.take_error());
  }
  // The original goes only once the copy's name is on the disk; a failure from here on leaves
  // two whole files, never none.
  if (auto synced = sync_folder(folder_of(to)); !synced) {
    return Error(failure).because(synced.take_error());
  }
  if (auto removed = remove(from); !removed) {
    return Error(failure).because(removed.take_error());
  }
  return {};
}

bool Files::same_file(const fs::path& a, const fs::path& b) {
  auto first = info(a);
  auto second = info(b);
  // Two missing paths are not the same file.
  return first && second && first->identity == second->identity;
}

}  // namespace quenda::platform
