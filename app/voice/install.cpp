// VB-CABLE, the cable Voice Studio plays into: on this system a null sink and a remap source of
// its monitor, made in the user's sound server at once.
#include "app/voice/voice.hpp"

namespace quenda::app::voice {

std::string installer_error_text(int code, const std::string& detail) {
  return "The sound server could not make VB-CABLE (error " + std::to_string(code) +
         "): " + detail + ". Try again from Setup.";
}

Result<void> voice_install(platform::AudioControl& control) {
  platform::CableOutcome outcome =
      control.install_cable({.sink_name = "vb_cable",
                             .input_name = "CABLE Input (VB-Audio Virtual Cable)",
                             .source_name = "vb_cable_output",
                             .output_name = "CABLE Output (VB-Audio Virtual Cable)"});
  if (outcome.kind == platform::CableOutcome::Kind::refused)
    return Error(installer_error_text(outcome.code, outcome.reason));
  return {};
}

}  // namespace quenda::app::voice
