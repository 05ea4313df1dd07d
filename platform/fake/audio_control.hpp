/*
 * Answers the audio control interface from plain vectors and maps, so a test can arrange devices
 * and then read back what the code under test changed. Public methods take the one mutex and work
 * through the private helpers, which expect it to be held already. Volume changes reach watchers
 * synchronously, still under that mutex, so a watcher's callback must not call back into this
 * object or destroy its watch.
 */
#pragma once

// A sound system held in memory: endpoints with names, formats and volumes, one default per
// role and direction, unplugging, and cables made on request or refused.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_control.hpp"

namespace quenda::platform::fake {

// Devices are unplugged by a flag and never leave their vector, so an id once added can still be
// found.
class FakeAudioControl final : public AudioControl {
 public:
  struct Device {
    AudioEndpoint endpoint;
    EndpointVolume volume;
    bool active = true;
  };

  // Does not look for an existing device with the same id; lookups stop at the first match in
  // insertion order.
  void add(AudioDirection direction, std::string id, std::string name) {
    std::lock_guard lock(mutex_);
    list(direction).push_back({{std::move(id), std::move(name)}, {}, true});
  }
  // Unplugs (false) or plugs in again (true).
  void set_active(AudioDirection direction, const std::string& id, bool active) {
    std::lock_guard lock(mutex_);
    if (Device* device = find(direction, id)) device->active = active;
  }
  // Arranges a default without checking the id or recording a change, unlike set_default_endpoint.
  // Passing nothing makes default_endpoint answer that there is none.
  void set_default(AudioDirection direction, AudioRole role, std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    defaults_[{direction, role}] = std::move(id);
  }
  // Watchers of the endpoint hear of it on the calling thread.
  void set_volume_state(AudioDirection direction, const std::string& id, EndpointVolume volume) {
    std::lock_guard lock(mutex_);
    if (Device* device = find(direction, id)) device->volume = volume;
    notify(direction, id, volume);
  }
  // A sound server that refuses to make cables, with this error.
  void refuse_cables(int code, std::string reason) {
    std::lock_guard lock(mutex_);
    refusal_ = {code, std::move(reason)};
  }
  // Every default set, in order: (id, role).
  std::vector<std::pair<std::string, AudioRole>> default_changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  // Forgets the record only; the defaults themselves stay as they are.
  void clear_default_changes() {
    std::lock_guard lock(mutex_);
    changes_.clear();
  }
  bool active(AudioDirection direction, const std::string& id) {
    std::lock_guard lock(mutex_);
    Device* device = find(direction, id);
    return device && device->active;
  }

  std::vector<AudioEndpoint> endpoints(AudioDirection direction) override {
    std::lock_guard lock(mutex_);
    std::vector<AudioEndpoint> found;
    for (const Device& device : list(direction))
      if (device.active) found.push_back(device.endpoint);
    return found;
  }
  // Unplugging a device does not clear it here, so the id returned may belong to an inactive
  // endpoint.
  std::optional<std::string> default_endpoint(AudioDirection direction, AudioRole role) override {
    std::lock_guard lock(mutex_);
    auto it = defaults_.find({direction, role});
    return it == defaults_.end() ? std::nullopt : it->second;
  }
  Result<void> set_default_endpoint(AudioDirection direction, const std::string& id,
                                    AudioRole role) override {
    std::lock_guard lock(mutex_);
    Device* device = find(direction, id);
    if (!device || !device->active) return Error("No such entity");
    defaults_[{direction, role}] = id;
    // Only successful calls are recorded, and setting the same default twice leaves two entries.
    changes_.emplace_back(id, role);
    return {};
  }
  Result<void> set_format(AudioDirection, const std::string&, const AudioFormat&) override {
    return Error("unsupported");
  }
  Result<EndpointVolume> volume(AudioDirection direction, const std::string& id) override {
    std::lock_guard lock(mutex_);
    Device* device = find(direction, id);
    if (!device || !device->active) return Error("No such entity");
    return device->volume;
  }
  // Takes effect on an unplugged device too, whereas volume() refuses to read one. The scalar is
  // stored as given, without clamping.
  Result<void> set_volume(AudioDirection direction, const std::string& id, float scalar) override {
    std::lock_guard lock(mutex_);
    Device* device = find(direction, id);
    if (!device) return Error("No such entity");
    device->volume.scalar = scalar;
    notify(direction, id, device->volume);
    return {};
  }
  Result<std::unique_ptr<VolumeWatch>> watch_volume(
      AudioDirection direction, const std::string& id,
      std::function<void(const EndpointVolume&)> changed) override {
    std::lock_guard lock(mutex_);
    Device* device = find(direction, id);
    if (!device || !device->active) return Error("No such entity");
    // The watcher hears the current volume before this call returns. This has to come before the
    // callback is moved into the Watcher below.
    changed(device->volume);
    auto watcher = std::make_shared<Watcher>(Watcher{direction, id, std::move(changed)});
    watchers_.push_back(watcher);
    return std::unique_ptr<VolumeWatch>(std::make_unique<Watch>(*this, watcher));
  }
  Result<void> set_muted(AudioDirection direction, const std::string& id, bool muted) override {
    std::lock_guard lock(mutex_);
    Device* device = find(direction, id);
    if (!device) return Error("No such entity");
    device->volume.muted = muted;
    notify(direction, id, device->volume);
    return {};
  }
  // An existing pair is reported before the refusal is consulted, so a refusing server still
  // answers "existed" for a cable that has both ends, even unplugged ones. Finding only one end
  // does not count.
  CableOutcome install_cable(const CableSpec& cable) override {
    std::lock_guard lock(mutex_);
    if (find(AudioDirection::Output, cable.sink_name) &&
        find(AudioDirection::Input, cable.source_name))
      return {CableOutcome::Kind::existed, 0, {}};
    if (refusal_) return {CableOutcome::Kind::refused, refusal_->first, refusal_->second};
    outputs_.push_back({{cable.sink_name, cable.input_name}, {}, true});
    inputs_.push_back({{cable.source_name, cable.output_name}, {}, true});
    return {CableOutcome::Kind::made, 0, {}};
  }

 private:
  struct Watcher {
    AudioDirection direction;
    std::string id;
    std::function<void(const EndpointVolume&)> changed;
  };
  // Keeps its registration for as long as it lives. It holds a plain reference to the owner, which
  // must therefore outlive it.
  class Watch final : public VolumeWatch {
   public:
    Watch(FakeAudioControl& owner, std::shared_ptr<Watcher> watcher)
        : owner_(owner), watcher_(std::move(watcher)) {}
    ~Watch() override {
      std::lock_guard lock(owner_.mutex_);
      // Erases by pointer identity, so another watch on the same endpoint stays registered.
      std::erase(owner_.watchers_, watcher_);
    }

   private:
    FakeAudioControl& owner_;
    std::shared_ptr<Watcher> watcher_;
  };

  void notify(AudioDirection direction, const std::string& id, const EndpointVolume& volume) {
    for (const auto& watcher : watchers_)
      if (watcher->direction == direction && watcher->id == id) watcher->changed(volume);
  }
  std::vector<Device>& list(AudioDirection direction) {
    return direction == AudioDirection::Output ? outputs_ : inputs_;
  }
  // The pointer leads into a vector that add and install_cable may reallocate, so it is good only
  // while the mutex is held and nothing is appended.
  Device* find(AudioDirection direction, const std::string& id) {
    auto& devices = list(direction);
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const Device& device) { return device.endpoint.id == id; });
    return it == devices.end() ? nullptr : &*it;
  }

  std::mutex mutex_;
  std::vector<Device> outputs_;
  std::vector<Device> inputs_;
  // A missing key and a key holding nothing both mean that there is no default.
  std::map<std::pair<AudioDirection, AudioRole>, std::optional<std::string>> defaults_;
  std::vector<std::pair<std::string, AudioRole>> changes_;
  std::optional<std::pair<int, std::string>> refusal_;
  std::vector<std::shared_ptr<Watcher>> watchers_;
};

}  // namespace quenda::platform::fake
