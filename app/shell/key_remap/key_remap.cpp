/*
 * Decides for each keyboard event whether it is swallowed or passed on, and types the replacement
 * keys through the platform hook. Installing rules publishes a lookup table and the list of keys
 * to withhold, then starts the thread whose hook calls back into keyboard_hook_proc. Presses and
 * releases are paired through held_, which outlasts changes to the table, the switch and the
 * pause.
 */
#include "app/shell/key_remap/key_remap.hpp"

#include <pthread.h>

#include <system_error>

namespace quenda::app {
namespace {

int hook_trampoline(void* remapper, int code, std::uint32_t message,
                    const platform::KeyEventRecord& event) {
  return static_cast<KeyRemapper*>(remapper)->keyboard_hook_proc(code, message, event);
}

}  // namespace

bool is_extended_key(std::uint32_t vk) {
  return (vk >= 33 && vk <= 40) || vk == 44 || vk == 45 || vk == 46 || vk == 91 || vk == 92 ||
         vk == 93 || vk == 111 || vk == 144 || vk == 163 || vk == 165 || (vk >= 166 && vk <= 183);
}

KeyRemapper::~KeyRemapper() {
  // The thread is missing if the remapper was never on, has no hook, or could not start one; hook_
  // may then be null, so this check comes before its use.
  if (!thread_.joinable()) return;
  hook_->stop();
  thread_.join();
}

void KeyRemapper::install_key_remap(bool enabled, const std::vector<records::KeyRule>& rules) {
  std::unordered_map<std::uint32_t, std::uint32_t> table;
  for (const records::KeyRule& rule : rules) {
    if (rule.from != 0 && rule.enabled) table[rule.from] = rule.to;
  }
  // Must be read before the swap, after which the local table holds the previous rules.
  bool caps = enabled && table.contains(platform::kCapsLockKey);
  {
    std::unique_lock lock(table_mutex_);
    table_.swap(table);
  }
  enabled_ = enabled;
  if (!hook_) return;
  if (!enabled) release_held_targets();
  update_intercepted();
  if (enabled) {
    std::call_once(started_, [this] {
      try {
        thread_ = std::thread([this] { keymap_hook_thread(); });
      } catch (const std::system_error&) {
        // Without its thread the remapper does nothing.
      }
    });
  }
  if (caps && hook_->caps_lock_on()) hook_->turn_caps_lock_off();
}

void KeyRemapper::set_paused(bool paused) {
  paused_ = paused;
  if (hook_) update_intercepted();
}

int KeyRemapper::keyboard_hook_proc(int code, std::uint32_t message,
                                    const platform::KeyEventRecord& event) {
  if (code != platform::kHookAction || event.extra_info == kRemapMarker) return 0;
  const std::uint32_t vk = event.vk_code;
  // Masking out bit 2 folds the system key-up message into the plain one, so both count as
  // releases.
  const bool release = (message & ~4u) == platform::kKeyUpMessage;
  // Comes before the switch and pause checks, because a release whose press was swallowed has to
  // be finished even when remapping has stopped since. The exchange lets only one caller take the
  // held target, so it is let go once.
  if (release && vk < held_.size()) {
    if (std::uint32_t held = held_[vk].exchange(0); held != 0) {
      if (held != kSwallowedOnly) inject_key(held, true);
      return 1;
    }
  }
  if (!enabled_ || paused_) return 0;
  std::uint32_t target = 0;
  {
    std::shared_lock lock(table_mutex_);
    auto entry = table_.find(vk);
    if (entry == table_.end()) return 0;
    target = entry->second;
  }
  if (target != 0) inject_key(target, release);
  if (!release && vk < held_.size()) held_[vk] = target != 0 ? target : kSwallowedOnly;
  return 1;
}

void KeyRemapper::inject_key(std::uint32_t vk, bool release) {
  if (hook_) hook_->inject(vk, release, is_extended_key(vk), kRemapMarker);
}

void KeyRemapper::keymap_hook_thread() {
  ::pthread_setname_np(::pthread_self(), "quenda-keymap");
  (void)hook_->run(&hook_trampoline, this);  // a hook that cannot be set leaves keys alone
}

void KeyRemapper::release_held_targets() {
  for (auto& held : held_) {
    std::uint32_t target = held.exchange(0);
    if (target != 0 && target != kSwallowedOnly) inject_key(target, true);
  }
}

// Keys withheld from applications: exactly those the hook swallows now.
void KeyRemapper::update_intercepted() {
  // Held from building the list to handing it over, so that a slower caller cannot overwrite a
  // newer list with an older one.
  std::lock_guard lock(intercept_mutex_);
  std::vector<std::uint32_t> keys;
  if (enabled_ && !paused_) {
    std::shared_lock table_lock(table_mutex_);
    for (const auto& [from, to] : table_)
      keys.push_back(from);
  }
  hook_->intercept(keys);
}

}  // namespace quenda::app
