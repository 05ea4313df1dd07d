#pragma once

#include <map>
#include <mutex>
#include <string>

namespace quenda::editor {

// One lock per cache file name, so that two requests for one cached file never run two FFmpeg
// children on one work file: the second waits and then finds the finished file.
class CacheLocks {
 public:
  class Held {
   public:
    Held(CacheLocks& locks, std::string name);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    CacheLocks& locks_;
    std::string name_;
  };

  // Waits until no other holder has the name, then holds it until the result is destroyed.
  [[nodiscard]] Held hold(std::string name) { return Held(*this, std::move(name)); }

 private:
  struct Entry {
    std::mutex mutex;
    int users = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

inline CacheLocks::Held::Held(CacheLocks& locks, std::string name)
    : locks_(locks), name_(std::move(name)) {
  Entry* entry;
  {
    std::lock_guard lock(locks_.mutex_);
    entry = &locks_.entries_[name_];
    ++entry->users;
  }
  entry->mutex.lock();
}

inline CacheLocks::Held::~Held() {
  std::lock_guard lock(locks_.mutex_);
  auto found = locks_.entries_.find(name_);
  found->second.mutex.unlock();
  if (--found->second.users == 0) locks_.entries_.erase(found);
}

}  // namespace quenda::editor
