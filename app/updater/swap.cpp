// The swap of the staged files into the install folder, journaled so that an interruption at any
// moment (a kill, a power cut) is finished or rolled back at the next start.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "app/updater/helper.hpp"
#include "app/updater/manifest_checks.hpp"
#include "app/updater/sha256.hpp"
#include "common/json/record.hpp"

namespace quenda::updater {
namespace {

namespace fs = std::filesystem;
using platform::AtTarget;

constexpr auto kRenameRetry = std::chrono::milliseconds(300);
constexpr auto kRenameLimit = std::chrono::seconds(60);

constexpr char kStaging[] = "staging";
constexpr char kSwapping[] = "swapping";
constexpr char kFinishing[] = "finishing";
constexpr char kRollingBack[] = "rolling back";

// What a recovery needs to finish or undo a swap, saved before each step.
struct SwapJournal {
  records::Plan plan;
  // Indexes into the plan's `changed` of targets that did not exist before the swap.
  std::vector<std::uint32_t> created;
  // "staging", "swapping", then "finishing" or "rolling back".
  std::string state;
  // While swapping: the index of the file being replaced.
  std::uint32_t step = 0;
  // The process carrying the swap out; a recovery waits for it to end.
  std::uint32_t helper = 0;

  friend bool operator==(const SwapJournal&, const SwapJournal&) = default;
};

const auto& declaration(record::of<SwapJournal>) {
  static const auto fields = record::with_required_keys<SwapJournal>(
      "SwapJournal", record::field("plan", &SwapJournal::plan),
      record::field("created", &SwapJournal::created), record::field("state", &SwapJournal::state),
      record::field("step", &SwapJournal::step), record::field("helper", &SwapJournal::helper));
  return fields;
}

struct FilePair {
  fs::path target;
  fs::path source;
  std::string sha256;
  bool existed = true;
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

bool holds_digest(const fs::path& file, const std::string& sha256) {
  auto digest = file_sha256_hex(file);
  return digest.ok() && same_digest(*digest, sha256);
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

// Paths name the same file when their components match, whichever separators they use.
bool listed(const std::vector<std::string>& all_files, const std::string& path) {
  auto components = path_components(path);
  return std::any_of(all_files.begin(), all_files.end(), [&components](const std::string& file) {
    return path_components(file) == components;
  });
}

fs::path install_list(const records::Plan& plan) {
  return fs::path(plan.dest) / "install-manifest.json";
}

void prune_install_list(platform::Files& files, const records::Plan& plan) {
  fs::path list_path = install_list(plan);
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

// One swap: the journal in the update folder and the file pairs it names. Every step that
// changes the install folder is saved in the journal first, and every replacement is one rename,
// so a path always names a whole old or a whole new file.
class Swap {
 public:
  Swap(SwapJournal journal, std::vector<FilePair> pairs, fs::path journal_path,
       const HelperServices& services)
      : journal_(std::move(journal)),
        pairs_(std::move(pairs)),
        journal_path_(std::move(journal_path)),
        services_(services),
        files_(services.files) {
    for (auto index : journal_.created) {
      if (index < pairs_.size()) pairs_[index].existed = false;
    }
  }

  const SwapJournal& journal() const { return journal_; }

  Result<void> save(const char* state, std::uint32_t step = 0) {
    journal_.state = state;
    journal_.step = step;
    return files_.replace_atomically(journal_path_, record::to_compact(journal_));
  }

  void forget() { (void)files_.remove(journal_path_); }

  // Removes ".quenda-old" files left by an earlier update: each name must be free for the
  // previous file, or a rollback would bring back the leftover.
  Result<void> clear_leftovers() {
    for (const auto& pair : pairs_) {
      if (auto removed = files_.remove(pair.old()); !removed.ok()) return removed.take_error();
    }
    return {};
  }

  // Copies each source beside its target and checks the copy against its hash, so that a staged
  // file changed after its download is never installed.
  Result<void> stage_beside_targets() {
    for (const auto& pair : pairs_) {
      if (auto created = files_.create_folders(pair.target.parent_path()); !created.ok())
        return created;
      std::optional<Error> failure;
      if (auto copied = files_.copy(pair.source, pair.staged(), AtTarget::replace); !copied.ok()) {
        failure = copied.take_error();
      } else if (!holds_digest(pair.staged(), pair.sha256)) {
        failure = Error(pair.source.string() + " does not match its SHA-256");
      } else {
        give_mode(pair);
      }
      if (failure) return Error("Couldn't write " + pair.target.string()).because(*failure);
    }
    return {};
  }

  // Replaces the targets in order.
  Result<void> swap_in() {
    for (std::uint32_t index = 0; index < pairs_.size(); ++index) {
      if (auto saved = save(kSwapping, index); !saved.ok()) return saved;
      if (auto replaced = replace(pairs_[index]); !replaced.ok()) return replaced;
    }
    return {};
  }

  // Whether each new file is in place or waits beside its target, whole by its hash.
  bool every_new_file_present() const {
    return std::all_of(pairs_.begin(), pairs_.end(), [](const FilePair& pair) {
      return holds_digest(pair.target, pair.sha256) || holds_digest(pair.staged(), pair.sha256);
    });
  }

  // Moves in the new files still waiting, then drops the previous ones and brings the install
  // list and the uninstall entry up to date.
  Result<void> finish() {
    for (const auto& pair : pairs_) {
      if (!files_.exists(pair.staged())) continue;
      give_mode(pair);
      if (auto replaced = replace(pair); !replaced.ok()) return replaced;
    }
    for (const auto& pair : pairs_) {
      if (pair.existed) (void)files_.remove(pair.old());
    }
    prune_install_list(files_, journal_.plan);
    remove_temporaries();
    update_uninstall_entry(services_.uninstall_entry, journal_.plan);
    return {};
  }

  // Puts every previous file back and removes the new ones, whatever step the swap reached.
  // False when a file could not be put back: the journal then stays for the next start.
  bool roll_back() {
    bool whole = true;
    for (auto pair = pairs_.rbegin(); pair != pairs_.rend(); ++pair) {
      if (pair->existed && files_.exists(pair->old())) {
        // Both names may still stand afterwards when they were one file's.
        if (files_.rename(pair->old(), pair->target, AtTarget::replace).ok()) {
          (void)files_.remove(pair->old());
        } else {
          whole = false;
        }
      } else if (!pair->existed && !files_.remove(pair->target).ok()) {
        whole = false;
      }
      (void)files_.remove(pair->staged());
    }
    remove_temporaries();
    return whole;
  }

 private:
  // Removes the hidden temporary files that a copy or an atomic write cut short by a kill leaves
  // beside the suffix files or the install list: they are named after them, as nothing else is.
  void remove_temporaries() {
    std::map<fs::path, std::vector<fs::path>> named_after;  // by folder
    for (const auto& pair : pairs_) {
      auto& names = named_after[pair.target.parent_path()];
      names.push_back(pair.staged());
      names.push_back(pair.old());
    }
    fs::path list = install_list(journal_.plan);
    named_after[list.parent_path()].push_back(list);
    for (const auto& [folder, names] : named_after) {
      auto entries = files_.list(folder);
      if (!entries.ok()) continue;
      for (const auto& entry : *entries) {
        if (!entry.name.starts_with('.')) continue;
        if (std::any_of(names.begin(), names.end(), [&entry](const fs::path& name) {
              return platform::is_temporary_beside(name, entry.name);
            }))
          (void)files_.remove(folder / entry.name);
      }
    }
  }

  // The previous file keeps a second name first (unless a stopped swap gave it one already),
  // then the new one is renamed over the target.
  Result<void> replace(const FilePair& pair) {
    if (pair.existed && !files_.exists(pair.old())) {
      if (auto kept = keep_previous(pair); !kept.ok()) return kept;
    }
    return rename_with_retry(pair.staged(), pair.target);
  }

  // A hard link, or a copy where the file system has none.
  Result<void> keep_previous(const FilePair& pair) {
    if (files_.link(pair.target, pair.old()).ok()) return {};
    return files_.copy(pair.target, pair.old(), AtTarget::keep_and_fail);
  }

  // Renames, trying again every 300 ms while a file stays locked, for up to 60 s.
  Result<void> rename_with_retry(const fs::path& from, const fs::path& to) {
    auto first = services_.clock.now();
    for (;;) {
      auto renamed = files_.rename(from, to, AtTarget::replace);
      if (renamed.ok()) return {};
      if (services_.clock.now() - first > kRenameLimit)
        return Error("replace file").because(renamed.error());
      services_.clock.sleep_for(kRenameRetry);
    }
  }

  SwapJournal journal_;
  std::vector<FilePair> pairs_;
  fs::path journal_path_;
  const HelperServices& services_;
  platform::Files& files_;
};

// Rolls back and, when every previous file is back, forgets the journal.
void roll_back(Swap& swap) {
  if (swap.roll_back()) swap.forget();
}

// Rolls back, saying so in the journal first; gives the failure back.
Error undo(Swap& swap, Error failure) {
  (void)swap.save(kRollingBack);
  roll_back(swap);
  return failure;
}

// Finishes the swap or, when that fails, rolls it back; the outcome for "result.json".
records::Outcome finish_or_undo(Swap& swap) {
  const std::string& version = swap.journal().plan.version;
  if (auto finished = swap.finish(); !finished.ok()) {
    return {false, version, undo(swap, finished.take_error()).text()};
  }
  swap.forget();
  return {true, version, ""};
}

fs::path journal_in(const fs::path& update_folder) {
  return update_folder / kSwapJournalName;
}

}  // namespace

Result<void> apply_update(const records::Plan& plan, const fs::path& update_folder,
                          const HelperServices& services) {
  auto pairs = file_pairs(plan);
  if (!pairs.ok()) return pairs.take_error();
  SwapJournal journal{plan, {}, kStaging, 0, static_cast<std::uint32_t>(::getpid())};
  for (std::uint32_t index = 0; index < pairs->size(); ++index) {
    if (!services.files.info((*pairs)[index].target).ok()) journal.created.push_back(index);
  }
  Swap swap(std::move(journal), std::move(pairs).value(), journal_in(update_folder), services);
  if (auto cleared = swap.clear_leftovers(); !cleared.ok()) return cleared;
  if (auto saved = swap.save(kStaging); !saved.ok()) return saved;
  if (auto staged = swap.stage_beside_targets(); !staged.ok())
    return undo(swap, staged.take_error());
  if (auto swapped = swap.swap_in(); !swapped.ok()) return undo(swap, swapped.take_error());
  // Not saved, the journal still says "swapping" with every new file in place: a recovery
  // finishes it just the same.
  (void)swap.save(kFinishing);
  auto outcome = finish_or_undo(swap);
  if (!outcome.ok) return Error(outcome.message);
  return {};
}

std::optional<RecoveredSwap> recover_interrupted_swap(const fs::path& update_folder,
                                                      const HelperServices& services) {
  auto text = services.files.read(journal_in(update_folder));
  if (!text.ok()) return std::nullopt;
  auto journal = record::read_text<SwapJournal>(*text);
  auto pairs =
      journal.ok() ? file_pairs(journal->plan) : Result<std::vector<FilePair>>(journal.error());
  if (!pairs.ok()) {
    // Written whole or not at all, a journal that does not read was not written by a swap.
    (void)services.files.remove(journal_in(update_folder));
    records::Outcome unreadable{false, "", "the journal of the interrupted update is unreadable"};
    write_outcome(services.files, update_folder, unreadable);
    return RecoveredSwap{unreadable, {}};
  }
  if (journal->helper != static_cast<std::uint32_t>(::getpid()))
    services.handoff.wait_for_process(journal->helper, kProcessWait);
  Swap swap(*journal, std::move(pairs).value(), journal_in(update_folder), services);
  std::string state = journal->state;
  if (state == kStaging || state == kSwapping) {
    state = swap.every_new_file_present() ? kFinishing : kRollingBack;
    // Not saved, the next recovery decides again from the same files.
    (void)swap.save(state.c_str());
  }
  RecoveredSwap recovered{{false, journal->plan.version, ""}, journal->plan.dest};
  if (state == kFinishing) {
    recovered.outcome = finish_or_undo(swap);
  } else {
    roll_back(swap);
    recovered.outcome.message = "the update was interrupted, and the previous files were put back";
  }
  write_outcome(services.files, update_folder, recovered.outcome);
  return recovered;
}

void write_outcome(platform::Files& files, const fs::path& update_folder,
                   const records::Outcome& outcome) {
  (void)files.replace_atomically(update_folder / "result.json", record::to_compact(outcome));
}

}  // namespace quenda::updater
