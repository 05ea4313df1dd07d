#pragma once

// One owner per libobs handle type: each holds one reference and gives it back when dropped.
// An object that owns several declares them in the reverse of the order libobs needs them
// released (members are destroyed last to first).

#include <cstdint>
#include <utility>

#include "engine/obs/obs.hpp"

namespace quenda::obs {

template <class T, class Release>
class Handle {
 public:
  Handle() = default;
  // Takes over `raw` (may be null) from a libobs call that gave a new reference.
  Handle(const Obs& obs, T* raw) : obs_(&obs), raw_(raw) {}
  Handle(Handle&& other) noexcept : obs_(other.obs_), raw_(std::exchange(other.raw_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      obs_ = other.obs_;
      raw_ = std::exchange(other.raw_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  void reset() {
    if (raw_ != nullptr) Release{}(*obs_, std::exchange(raw_, nullptr));
  }
  T* get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

 private:
  const Obs* obs_ = nullptr;
  T* raw_ = nullptr;
};

struct ReleaseSource {
  void operator()(const Obs& obs, Source* source) const { obs.obs_source_release(source); }
};
// A source the engine made as an input: removed (so libobs lets go of it everywhere) first.
struct RemoveSource {
  void operator()(const Obs& obs, Source* source) const {
    obs.obs_source_remove(source);
    obs.obs_source_release(source);
  }
};
struct ReleaseScene {
  void operator()(const Obs& obs, Scene* scene) const { obs.obs_scene_release(scene); }
};
struct ReleaseEncoder {
  void operator()(const Obs& obs, Encoder* encoder) const { obs.obs_encoder_release(encoder); }
};
struct ReleaseOutput {
  void operator()(const Obs& obs, Output* output) const { obs.obs_output_release(output); }
};
struct DestroyProperties {
  void operator()(const Obs& obs, Properties* properties) const {
    obs.obs_properties_destroy(properties);
  }
};

using SourceRef = Handle<Source, ReleaseSource>;
using InputRef = Handle<Source, RemoveSource>;
using SceneRef = Handle<Scene, ReleaseScene>;
using EncoderRef = Handle<Encoder, ReleaseEncoder>;
using OutputRef = Handle<Output, ReleaseOutput>;
using PropertiesRef = Handle<Properties, DestroyProperties>;

// A source put on one of libobs's output channels; the channel is cleared when dropped.
class ChannelRef {
 public:
  ChannelRef(const Obs& obs, uint32_t channel) : obs_(&obs), channel_(channel) {}
  ChannelRef(const ChannelRef&) = delete;
  ChannelRef& operator=(const ChannelRef&) = delete;
  ~ChannelRef() { clear(); }

  void show(Source* source) {
    obs_->obs_set_output_source(channel_, source);
    shown_ = source != nullptr;
  }
  void clear() {
    if (shown_) show(nullptr);
  }

 private:
  const Obs* obs_;
  uint32_t channel_;
  bool shown_ = false;
};

// A source counted as showing (so it renders while off every channel) until dropped.
class ShowingRef {
 public:
  ShowingRef() = default;
  ShowingRef(const Obs& obs, Source* source) : obs_(&obs), source_(source) {
    obs.obs_source_inc_showing(source);
  }
  ShowingRef(ShowingRef&& other) noexcept
      : obs_(other.obs_), source_(std::exchange(other.source_, nullptr)) {}
  ShowingRef& operator=(ShowingRef&& other) noexcept {
    if (this != &other) {
      reset();
      obs_ = other.obs_;
      source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
  }
  ~ShowingRef() { reset(); }

  void reset() {
    if (source_ != nullptr) obs_->obs_source_dec_showing(std::exchange(source_, nullptr));
  }

 private:
  const Obs* obs_ = nullptr;
  Source* source_ = nullptr;
};

// A callback connected to an output's signal; disconnected when dropped, which must come
// before the output is released.
class SignalRef {
 public:
  SignalRef(const Obs& obs, Output* output, const char* signal, SignalCallback callback)
      : obs_(&obs),
        handler_(obs.obs_output_get_signal_handler(output)),
        signal_(signal),
        callback_(callback) {
    if (callback_ != nullptr) obs.signal_handler_connect(handler_, signal_, callback_, nullptr);
  }
  SignalRef(const SignalRef&) = delete;
  SignalRef& operator=(const SignalRef&) = delete;
  ~SignalRef() {
    if (callback_ != nullptr)
      obs_->signal_handler_disconnect(handler_, signal_, callback_, nullptr);
  }

 private:
  const Obs* obs_;
  SignalHandler* handler_;
  const char* signal_;
  SignalCallback callback_;
};

}  // namespace quenda::obs
