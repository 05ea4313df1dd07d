// The Hi-Fi Cable the mixer routes the PC's sound through: on this system a null sink and a
// remap source of its monitor, made in the user's sound server at once.
#include "app/mixer/mixer.hpp"
#include "app/voice/voice.hpp"

namespace quenda::app::mixer {

Result<void> audio_install_cable(App& app, platform::AudioControl& control) {
  save_pre_cable_defaults(app, control);
  platform::CableOutcome outcome =
      control.install_cable({.sink_name = "hifi_cable",
                             .input_name = "Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)",
                             .source_name = "hifi_cable_output",
                             .output_name = "Hi-Fi Cable Output (VB-Audio Hi-Fi Cable)"});
  if (outcome.kind == platform::CableOutcome::Kind::refused)
    return Error(voice::installer_error_text(outcome.code, outcome.reason));
  return {};
}

}  // namespace quenda::app::mixer
