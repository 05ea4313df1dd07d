#pragma once

// Control of the sound system's endpoints beside their streams: the default endpoint for each
// role, endpoint formats, volume and mute, and making a virtual cable (a null sink with a remap
// source of its monitor).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/audio_devices.hpp"
#include "platform/audio_streams.hpp"

namespace quenda::platform {

// The default-endpoint roles: console, multimedia and communications.
enum class AudioRole : int { console = 0, multimedia = 1, communications = 2 };

struct EndpointVolume {
  float scalar = 1.0f;  // 0 to 1
  float db = 0.0f;      // the same level in decibels
  bool muted = false;
};

// A virtual cable: the playback side applications play into and the recording side of it.
struct CableSpec {
  std::string sink_name;    // the playback side's id
  std::string input_name;   // what the user reads for the playback side
  std::string source_name;  // the recording side's id
  std::string output_name;  // what the user reads for the recording side
};

// How making a cable went: made, already there, or refused by the sound server with its error
// number and reason.
struct CableOutcome {
  enum class Kind { made, existed, refused };
  Kind kind = Kind::made;
  int code = 0;
  std::string reason;
};

// Reports an endpoint's volume while it lives; destroying it ends the reports.
class VolumeWatch {
 public:
  virtual ~VolumeWatch() = default;
};

class AudioControl {
 public:
  virtual ~AudioControl() = default;
  // The active endpoints of a direction in the system's order (recording endpoints without the
  // monitors of outputs); empty when the sound system cannot be reached.
  virtual std::vector<AudioEndpoint> endpoints(AudioDirection direction) = 0;
  // The default endpoint of a role; nothing when there is none.
  virtual std::optional<std::string> default_endpoint(AudioDirection direction, AudioRole role) = 0;
  virtual Result<void> set_default_endpoint(AudioDirection direction, const std::string& id,
                                            AudioRole role) = 0;
  // Changes the endpoint's own format; fails where the system cannot.
  virtual Result<void> set_format(AudioDirection direction, const std::string& id,
                                  const AudioFormat& format) = 0;
  virtual Result<EndpointVolume> volume(AudioDirection direction, const std::string& id) = 0;
  virtual Result<void> set_volume(AudioDirection direction, const std::string& id,
                                  float scalar) = 0;
  // Calls `changed` with the endpoint's volume before returning, then after every change of it
  // the system reports, on a thread that is not the caller's.
  virtual Result<std::unique_ptr<VolumeWatch>> watch_volume(
      AudioDirection direction, const std::string& id,
      std::function<void(const EndpointVolume&)> changed) = 0;
  virtual Result<void> set_muted(AudioDirection direction, const std::string& id, bool muted) = 0;
  // Makes the cable; nothing is made when both of its sides exist already.
  virtual CableOutcome install_cable(const CableSpec& cable) = 0;
};

// The machine's sound server.
AudioControl& audio_control();

}  // namespace quenda::platform
