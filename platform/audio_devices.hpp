#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenda::platform {

enum class AudioDirection { Output, Input };

struct AudioEndpoint {
  std::string id;    // the system's stable name of the endpoint; empty when it cannot be read
  std::string name;  // what the user reads; empty when it cannot be read

  friend bool operator==(const AudioEndpoint&, const AudioEndpoint&) = default;
};

struct AudioEndpointList {
  std::vector<AudioEndpoint> endpoints;  // active endpoints, in the system's order
  std::string default_id;                // empty when the system has no default
  // Why the endpoints could not be listed (the sound server cannot be reached); empty when
  // they were.
  std::string failure;
};

// One program's sound stream on an output endpoint.
struct AudioSession {
  uint32_t pid = 0;         // 0 when the stream does not say
  std::string endpoint_id;  // the output endpoint it plays on
  bool playing = false;     // false while the stream is paused
  float peak = 0.0f;        // recent peak level, linear (0 to 1); 0 until first measured
  std::string application;  // the name the program gives itself; empty when it does not say

  friend bool operator==(const AudioSession&, const AudioSession&) = default;
};

// The sound system's endpoints and the programs that use them.
class AudioDevices {
 public:
  virtual ~AudioDevices() = default;
  // Empty lists, with the failure, when the sound system cannot be reached.
  virtual AudioEndpointList endpoints(AudioDirection direction) = 0;
  virtual std::vector<AudioSession> sessions() = 0;
  // The id of the default output endpoint; empty when there is none.
  virtual std::string default_output() = 0;
};

// The machine's real sound system.
AudioDevices& audio_devices();

}  // namespace quenda::platform
