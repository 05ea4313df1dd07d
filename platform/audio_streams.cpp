/*
 * Gives each sample format its printable name and its size in bytes. AudioFormat::frame_bytes
 * multiplies that size by the channel count, so an Unknown format has frames of 0 bytes.
 */
#include "platform/audio_streams.hpp"

namespace quenda::platform {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::Unknown:
      return "unknown";
    case SampleFormat::U8:
      return "u8";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::I24:
      return "i24";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::U16:
      return "u16";
  }
  // Reached only by a value that matches no enumerator, which is treated like Unknown.
  return "unknown";
}

uint32_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::Unknown:
      return 0;
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::I24:
      return 3;
    case SampleFormat::I32:
    case SampleFormat::F32:
      return 4;
  }
  return 0;
}

}  // namespace quenda::platform
