#include "app/updater/helper.hpp"

#include <algorithm>
#include <cstdio>

#include "app/updater/manifest_checks.hpp"
#include "app/updater/sha256.hpp"
#include "common/json/record.hpp"

namespace quenda::updater {
namespace {

namespace fs = std::filesystem;
using platform::AtTarget;

constexpr auto kRenameRetry = std::chrono::milliseconds(300);
constexpr auto kRenameLimit = std::chrono::seconds(60);

struct FilePair {
  fs::path target;
  fs::path source;
  std::string sha256;
  fs::path with_suffix(const char* suffix) const {
    fs::path named = target;
    named += suffix;
    return named;
  }
  fs::path staged() const { return with_suffix(".quenda-new"); }
  fs::path old() const { return with_suffix(".quenda-old"); }
};

Result<std::vector<FilePair>> file_pairs(const records::Plan& plan) {
  std::vector<FilePair> pairs;
  for (const auto& entry : plan.changed) {
    auto relative = safe_relative_path(entry.path);
    if (!relative.ok()) return relative.take_error();
    auto object = safe_name(entry.sha256);
    if (!object.ok()) return object.take_error();
    pairs.push_back(
        {fs::path(plan.dest) / *relative, fs::path(plan.staging) / *object, entry.sha256});
  }
  return pairs;
}

void remove_staged_copies(platform::Files& files, const std::vector<FilePair>& pairs) {
  for (const auto& pair : pairs)
    (void)files.remove(pair.staged());
}

// The manifest carries no file modes: a replaced file keeps its target's, and a new one is
// executable when it begins as a program does (ELF or "#!").
void give_mode(const FilePair& pair) {
  std::error_code error;
  auto previous = fs::status(pair.target, error);
  if (!error && fs::exists(previous)) {
    fs::permissions(pair.staged(), previous.permissions(), error);
    return;
  }
  char start[4] = {};
  std::FILE* file = std::fopen(pair.staged().c_str(), "rbe");
  if (file == nullptr) return;
  std::size_t got = std::fread(start, 1, sizeof start, file);
  std::fclose(file);
  std::string_view head(start, got);
  if (head.starts_with("\x7f"
                       "ELF") ||
      head.starts_with("#!")) {
    fs::permissions(pair.staged(),
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
  }
}

// Copies each source beside its target and checks the copy against its hash, so that a staged
// file changed after its download is never installed.
Result<void> stage_beside_targets(platform::Files& files, const std::vector<FilePair>& pairs) {
  for (const auto& pair : pairs) {
    if (auto created = files.create_folders(pair.target.parent_path()); !created.ok())
      return created;
    std::optional<Error> failure;
    if (auto copied = files.copy(pair.source, pair.staged(), AtTarget::replace); !copied.ok()) {
      failure = copied.take_error();
    } else if (auto digest = file_sha256_hex(pair.staged()); !digest.ok()) {
      failure = digest.take_error();
    } else if (!same_digest(*digest, pair.sha256)) {
      failure = Error(pair.source.string() + " does not match its SHA-256");
    } else {
      give_mode(pair);
    }
    if (failure) {
      remove_staged_copies(files, pairs);
      return Error("Couldn't write " + pair.target.string()).because(*failure);
    }
  }
  return {};
}

// Renames, trying again every 300 ms while a file stays locked, for up to 60 s.
Result<void> rename_with_retry(const HelperServices& services, const fs::path& from,
                               const fs::path& to) {
  auto first = services.clock.now();
  for (;;) {
    auto renamed = services.files.rename(from, to, AtTarget::replace);
    if (renamed.ok()) return {};
    if (services.clock.now() - first > kRenameLimit)
      return Error("replace file").because(renamed.error());
    services.clock.sleep_for(kRenameRetry);
  }
}

struct DonePair {
  const FilePair* pair;
  bool existed;
};

void roll_back(platform::Files& files, const FilePair& failing, bool failing_existed,
               const std::vector<DonePair>& done, const std::vector<FilePair>& pairs) {
  if (failing_existed && !files.exists(failing.target))
    (void)files.rename(failing.old(), failing.target, AtTarget::replace);
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    (void)files.remove(it->pair->target);
    if (it->existed) (void)files.rename(it->pair->old(), it->pair->target, AtTarget::replace);
  }
  remove_staged_copies(files, pairs);
}

Result<void> swap_in(const HelperServices& services, const std::vector<FilePair>& pairs) {
  auto& files = services.files;
  std::vector<DonePair> done;
  for (const auto& pair : pairs) {
    bool existed = files.info(pair.target).ok();
    Result<void> swapped;
    if (existed) {
      (void)files.remove(pair.old());
      swapped = rename_with_retry(services, pair.target, pair.old());
    }
    if (swapped.ok()) swapped = rename_with_retry(services, pair.staged(), pair.target);
    if (!swapped.ok()) {
      roll_back(files, pair, existed, done, pairs);
      return swapped;
    }
    done.push_back({&pair, existed});
  }
  for (const auto& finished : done) {
    if (finished.existed) (void)files.remove(finished.pair->old());
  }
  return {};
}

// Paths name the same file when their components match, whichever separators they use.
bool listed(const std::vector<std::string>& all_files, const std::string& path) {
  auto components = path_components(path);
  return std::any_of(all_files.begin(), all_files.end(), [&components](const std::string& file) {
    return path_components(file) == components;
  });
}

void prune_install_list(platform::Files& files, const records::Plan& plan) {
  fs::path list_path = fs::path(plan.dest) / "install-manifest.json";
  if (auto text = files.read(list_path); text.ok()) {
    if (auto previous = record::read_text<std::vector<std::string>>(*text); previous.ok()) {
      for (const auto& path : *previous) {
        if (listed(plan.all_files, path)) continue;
        auto relative = safe_relative_path(path);
        if (relative.ok()) (void)files.remove(fs::path(plan.dest) / *relative);
      }
    }
  }
  (void)files.replace_atomically(list_path, record::to_compact(plan.all_files));
}

void update_uninstall_entry(platform::UninstallEntry& entry, const records::Plan& plan) {
  auto location = entry.install_location();
  if (!location || path_components(*location) != path_components(plan.dest)) return;
  (void)entry.set_version_and_size(plan.version,
                                   static_cast<std::uint32_t>(plan.size_kb & 0xFFFFFFFFu));
}

}  // namespace

Result<void> apply_update(const records::Plan& plan, const HelperServices& services) {
  auto pairs = file_pairs(plan);
  if (!pairs.ok()) return pairs.take_error();
  if (auto staged = stage_beside_targets(services.files, *pairs); !staged.ok()) return staged;
  if (auto swapped = swap_in(services, *pairs); !swapped.ok()) return swapped;
  prune_install_list(services.files, plan);
  update_uninstall_entry(services.uninstall_entry, plan);
  return {};
}

std::optional<int> run_update_helper(const std::vector<std::string>& args,
                                     const HelperServices& services) {
  auto found = std::find(args.begin(), args.end(), kApplyUpdateSwitch);
  if (found == args.end()) return std::nullopt;
  if (std::next(found) == args.end()) return 2;
  fs::path plan_path = *std::next(found);
  auto text = services.files.read(plan_path);
  if (!text.ok()) return 3;
  auto plan = record::read_text<records::Plan>(*text);
  if (!plan.ok()) return 3;

  services.handoff.wait_for_process(plan->pid, kProcessWait);
  auto applied = apply_update(*plan, services);
  records::Outcome outcome{applied.ok(), plan->version, applied.ok() ? "" : applied.error().text()};
  if (plan_path.has_parent_path())
    (void)services.files.replace_atomically(plan_path.parent_path() / "result.json",
                                            record::to_compact(outcome));
  fs::path dest = plan->dest;
  (void)services.handoff.start_detached({dest / kProgramName, {}, dest});
  return applied.ok() ? 0 : 1;
}

}  // namespace quenda::updater
