/*
 * Describes the C interface of libobs as the engine uses it: opaque handle types, structures laid
 * out the way libobs reads and writes them, a few constants, and one macro table of functions. Obs
 * expands QUENDA_OBS_FUNCTIONS three times: to declare a null function pointer per row, to look
 * each name up when the library loads, and to hand the pointers over on a move. A new row
 * therefore needs no other edit to become callable. The address found is cast to the row's type,
 * so neither compiler nor loader notices a wrong parameter list or member order here.
 */
#pragma once

// The libobs functions the engine calls, looked up by name in this order. Each row gives the
// name, the return type and the parameter list of the C signature libobs publishes.
// The Linux rows at the end (platform, module and property calls, and the calls of the sources
// the engine registers itself) follow the common ones.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace quenda::obs {

// Opaque libobs objects: the engine only ever holds pointers to them.
struct Source;
// Distinct incomplete types let the compiler reject a Scene passed where a Source is expected,
// although libobs hands out plain addresses for both.
struct Scene;
struct SceneItem;
struct Settings;
struct Encoder;
struct Output;
// Borrowed from the source or output it was asked from: the table has no release call for it, and
// it must not be used once that owner is gone.
struct ProcHandler;
struct SignalHandler;
struct VideoOutput;
struct AudioOutput;
struct Module;
struct Properties;
struct Property;
struct ProfilerNameStore;
struct Texture;

// The layouts libobs publishes for the structures passed by pointer.
struct VideoInfo {
  const char* graphics_module;
  // The rate is the fraction fps_num / fps_den, so rates that are not whole stay exact: 60000 over
  // 1001 is about 59.94 frames a second. The denominator must not be zero.
  uint32_t fps_num;
  uint32_t fps_den;
  // Scenes are composed at the base size and scaled to the output size, with scale_type choosing
  // the filter when the two differ.
  uint32_t base_width;
  uint32_t base_height;
  uint32_t output_width;
  uint32_t output_height;
  // libobs declares an enum here and for the other int members below; both have the same size on
  // this platform, so the offsets behind them agree.
  int output_format;
  uint32_t adapter;
  bool gpu_conversion;
  int colorspace;
  int range;
  int scale_type;
};

// Sets the rate and speaker layout of the mix through obs_reset_audio. `speakers` takes a layout
// value such as speakers_stereo.
struct AudioInfo {
  uint32_t samples_per_sec;
  int speakers;
};

struct Vec2 {
  float x;
  float y;
};

// The argument block of procedures and signals: names and values are packed one after another in
// `stack`, with `size` the bytes used and `capacity` the bytes there are. With `fixed` set libobs
// does not enlarge the buffer, so a value that does not fit is not stored; the block must be sized
// for all parameters, results included.
struct CallData {
  uint8_t* stack;
  size_t size;
  size_t capacity;
  bool fixed;
};

// Sources the engine registers itself: the leading members of libobs's source description
// (registration copies as many bytes as it is given) and one audio block.
using ProcCallback = void (*)(void* data, CallData* call);

// libobs finds each member by its offset. On a 64-bit build `id` takes bytes 0 to 7, `type` and
// `output_flags` 8 to 15, and `get_name` starts at 16, so inserting, dropping or reordering a
// member shifts the callbacks behind it. Optional callbacks that are not provided must be null.
struct SourceInfo {
  const char* id;
  int type;  // 0: input
  // Joins the source_ bits below with |, so a source giving both video and audio has 1 | 2 = 3.
  uint32_t output_flags;
  const char* (*get_name)(void* type_data);
  // The pointer returned here comes back as `data` in the instance callbacks, until `destroy`
  // receives it for freeing.
  void* (*create)(Settings* settings, Source* source);
  void (*destroy)(void* data);
  uint32_t (*get_width)(void* data);
  uint32_t (*get_height)(void* data);
  void (*get_defaults)(Settings* settings);
  Properties* (*get_properties)(void* data);
  void (*update)(void* data, Settings* settings);
  void (*activate)(void* data);
  void (*deactivate)(void* data);
  void (*show)(void* data);
  void (*hide)(void* data);
  // Gets the seconds since the previous tick, about 0.0167 at 60 frames a second.
  void (*video_tick)(void* data, float seconds);
  // Runs inside the graphics context, so drawing here needs no obs_enter_graphics, unlike texture
  // work on the engine's other threads.
  void (*video_render)(void* data, void* effect);
  // Serves filters rather than inputs, but the slot must stay: `type_data` and the others behind
  // it are found by position.
  void* (*filter_video)(void* data, void* frame);
  void* (*filter_audio)(void* data, void* audio);
  void (*enum_active_sources)(void* data, void* callback, void* param);
  void (*save)(void* data, Settings* settings);
  void (*load)(void* data, Settings* settings);
  void (*mouse_click)(void* data, const void* event, int32_t type, bool mouse_up, uint32_t clicks);
  void (*mouse_move)(void* data, const void* event, bool mouse_leave);
  void (*mouse_wheel)(void* data, const void* event, int x_delta, int y_delta);
  void (*focus)(void* data, bool focus);
  void (*key_click)(void* data, const void* event, bool key_up);
  void (*filter_remove)(void* data, Source* source);
  void* type_data;
  void (*free_type_data)(void* type_data);
};

// Outputs the engine registers itself: the leading members of libobs's output description, and
// the encoded packet it is handed.
struct EncoderPacket {
  // The bytes belong to libobs. The table has no call to take a reference to a packet, so a
  // handler that needs them after encoded_packet returns has to copy them.
  uint8_t* data;
  size_t size;
  // Both stamps count units of timebase_num / timebase_den seconds: with 1 / 60, a pts of 120
  // means 2 seconds. Decoding follows dts, and pts differs from it where frames are reordered.
  int64_t pts;
  int64_t dts;
  int32_t timebase_num;
  int32_t timebase_den;
  int type;  // 1: video
  bool keyframe;
  // The dts in microseconds: 120 units of 1 / 60 second are 2000000.
  int64_t dts_usec;
  int64_t sys_dts_usec;  // the monotonic clock's microseconds of `dts`
  int priority;
  int drop_priority;
  size_t track_idx;
  Encoder* encoder;
};

// Bound by offsets in the same way as SourceInfo. Data flows only after `start` has led to
// obs_output_begin_data_capture, and it ends with obs_output_end_data_capture; in between, `flags`
// decides which data callback receives it.
struct OutputInfo {
  const char* id;
  // With output_video | output_encoded, 1 | 4 = 5, libobs delivers packets to `encoded_packet`
  // instead of frames to `raw_video`.
  uint32_t flags;
  const char* (*get_name)(void* type_data);
  void* (*create)(Settings* settings, Output* output);
  void (*destroy)(void* data);
  // Returning false makes the start of the output fail.
  bool (*start)(void* data);
  void (*stop)(void* data, uint64_t timestamp);
  void (*raw_video)(void* data, void* frame);
  void (*raw_audio)(void* data, void* frames);
  void (*encoded_packet)(void* data, EncoderPacket* packet);
  void (*update)(void* data, Settings* settings);
  void (*get_defaults)(Settings* settings);
  Properties* (*get_properties)(void* data);
  // Keeps the place of one pointer in libobs's structure; without it get_total_bytes and the
  // members behind it would be read 8 bytes off on a 64-bit build.
  void (*unused1)(void* data);
  uint64_t (*get_total_bytes)(void* data);
  int (*get_dropped_frames)(void* data);
  void* type_data;
  void (*free_type_data)(void* type_data);
};

inline constexpr uint32_t output_video = 1u << 0;
inline constexpr uint32_t output_encoded = 1u << 2;
// Compared with EncoderPacket::type; audio packets carry 0 there.
inline constexpr int encoder_video = 1;

inline constexpr uint32_t source_video = 1u << 0;
inline constexpr uint32_t source_audio = 1u << 1;
inline constexpr uint32_t source_do_not_duplicate = 1u << 7;

// Part of the layout of SourceAudio: 8 pointers take 64 bytes on a 64-bit build, which puts
// `frames` at offset 64.
inline constexpr size_t max_planes = 8;
// The interleaved form: the channels' samples alternate in data[0], and the other planes carry
// nothing.
inline constexpr int audio_format_float = 4;
inline constexpr int speakers_stereo = 2;
// Both formats use 4 bytes a pixel with blue first; the fourth byte is ignored in gs_bgrx and is
// alpha in gs_bgra.
inline constexpr int gs_bgrx = 4;
inline constexpr int gs_bgra = 5;
// Given to gs_texture_create for a texture whose pixels gs_texture_set_image replaces later.
inline constexpr uint32_t gs_dynamic = 1u << 1;

// One block for obs_source_output_audio, which copies the samples, so the sender may reuse its
// buffer after the call.
struct SourceAudio {
  const uint8_t* data[max_planes];
  // Counted per channel: 480 frames at 48000 a second last 10 ms and, as interleaved stereo
  // floats, take 480 * 2 * 4 = 3840 bytes.
  uint32_t frames;
  int speakers;
  int format;
  uint32_t samples_per_sec;
  uint64_t timestamp;  // nanoseconds of the monotonic clock
};

using LogHandler = void (*)(int level, const char* format, va_list args, void* param);
// Called on libobs's threads with each block of sound a source sends (its `audio_data`).
using AudioCaptureCallback = void (*)(void* param, Source* source, const void* audio, bool muted);
using SignalCallback = void (*)(void* data, CallData* call);
using AdapterCallback = bool (*)(void* param, const char* name, uint32_t id);

// clang-format off
#define QUENDA_OBS_FUNCTIONS(X) \
  X(obs_startup, bool, (const char* locale, const char* module_config_path, ProfilerNameStore* store)) \
  X(obs_shutdown, void, ()) \
  X(obs_initialized, bool, ()) \
  X(obs_get_version_string, const char*, ()) \
  X(obs_add_data_path, void, (const char* path)) \
  X(obs_add_module_path, void, (const char* bin, const char* data)) \
  X(obs_load_all_modules, void, ()) \
  X(obs_post_load_modules, void, ()) \
  X(obs_enum_encoder_types, bool, (size_t index, const char** id)) \
  X(obs_enum_input_types, bool, (size_t index, const char** id)) \
  X(obs_enter_graphics, void, ()) \
  X(obs_leave_graphics, void, ()) \
  X(gs_enum_adapters, void, (AdapterCallback callback, void* param)) \
  X(obs_reset_video, int, (VideoInfo* info)) \
  X(obs_set_video_levels, void, (float sdr_white_level, float hdr_nominal_peak_level)) \
  X(obs_reset_audio, bool, (const AudioInfo* info)) \
  X(obs_get_video, VideoOutput*, ()) \
  X(obs_get_audio, AudioOutput*, ()) \
  X(obs_scene_create, Scene*, (const char* name)) \
  X(obs_scene_get_source, Source*, (const Scene* scene)) \
  X(obs_scene_add, SceneItem*, (Scene* scene, Source* source)) \
  X(obs_sceneitem_set_bounds_type, void, (SceneItem* item, int type)) \
  X(obs_sceneitem_set_bounds, void, (SceneItem* item, const Vec2* bounds)) \
  X(obs_scene_release, void, (Scene* scene)) \
  X(obs_get_lagged_frames, uint32_t, ()) \
  X(obs_get_video_frame_time, uint64_t, ()) \
  X(obs_data_create, Settings*, ()) \
  X(obs_data_release, void, (Settings* data)) \
  X(obs_data_set_string, void, (Settings* data, const char* name, const char* value)) \
  X(obs_data_set_int, void, (Settings* data, const char* name, long long value)) \
  X(obs_data_set_bool, void, (Settings* data, const char* name, bool value)) \
  X(obs_source_create, Source*, (const char* id, const char* name, Settings* settings, Settings* hotkeys)) \
  X(obs_source_release, void, (Source* source)) \
  X(obs_source_remove, void, (Source* source)) \
  X(obs_source_update, void, (Source* source, Settings* settings)) \
  X(obs_source_inc_showing, void, (Source* source)) \
  X(obs_source_dec_showing, void, (Source* source)) \
  X(obs_source_set_audio_mixers, void, (Source* source, uint32_t mixers)) \
  X(obs_source_set_volume, void, (Source* source, float volume)) \
  X(obs_source_set_muted, void, (Source* source, bool muted)) \
  X(obs_source_get_width, uint32_t, (Source* source)) \
  X(obs_source_get_height, uint32_t, (Source* source)) \
  X(obs_source_get_proc_handler, ProcHandler*, (const Source* source)) \
  X(obs_source_add_audio_capture_callback, void, (Source* source, AudioCaptureCallback callback, void* param)) \
  X(obs_source_remove_audio_capture_callback, void, (Source* source, AudioCaptureCallback callback, void* param)) \
  X(obs_set_output_source, void, (uint32_t channel, Source* source)) \
  X(obs_video_encoder_create, Encoder*, (const char* id, const char* name, Settings* settings, Settings* hotkeys)) \
  X(obs_audio_encoder_create, Encoder*, (const char* id, const char* name, Settings* settings, size_t mixer, Settings* hotkeys)) \
  X(obs_encoder_release, void, (Encoder* encoder)) \
  X(obs_encoder_set_video, void, (Encoder* encoder, VideoOutput* video)) \
  X(obs_encoder_set_audio, void, (Encoder* encoder, AudioOutput* audio)) \
  X(obs_output_create, Output*, (const char* id, const char* name, Settings* settings, Settings* hotkeys)) \
  X(obs_output_release, void, (Output* output)) \
  X(obs_output_start, bool, (Output* output)) \
  X(obs_output_initialize_encoders, bool, (Output* output, uint32_t flags)) \
  X(obs_output_stop, void, (Output* output)) \
  X(obs_output_force_stop, void, (Output* output)) \
  X(obs_output_active, bool, (const Output* output)) \
  X(obs_output_pause, bool, (Output* output, bool pause)) \
  X(obs_output_paused, bool, (const Output* output)) \
  X(obs_output_get_total_frames, int, (const Output* output)) \
  X(obs_output_get_frames_dropped, int, (const Output* output)) \
  X(obs_output_get_total_bytes, uint64_t, (const Output* output)) \
  X(obs_output_get_last_error, const char*, (Output* output)) \
  X(obs_output_update, void, (Output* output, Settings* settings)) \
  X(obs_output_set_video_encoder, void, (Output* output, Encoder* encoder)) \
  X(obs_output_set_audio_encoder, void, (Output* output, Encoder* encoder, size_t index)) \
  X(obs_output_get_proc_handler, ProcHandler*, (const Output* output)) \
  X(obs_output_get_signal_handler, SignalHandler*, (const Output* output)) \
  X(proc_handler_call, bool, (ProcHandler* handler, const char* name, CallData* params)) \
  X(signal_handler_connect, void, (SignalHandler* handler, const char* signal, SignalCallback callback, void* data)) \
  X(signal_handler_disconnect, void, (SignalHandler* handler, const char* signal, SignalCallback callback, void* data)) \
  X(calldata_get_string, bool, (const CallData* data, const char* name, const char** value)) \
  X(calldata_get_data, bool, (const CallData* data, const char* name, void* out, size_t size)) \
  X(base_set_log_handler, void, (LogHandler handler, void* param)) \
  X(obs_set_nix_platform, void, (int platform)) \
  X(obs_set_nix_platform_display, void, (void* display)) \
  X(obs_open_module, int, (Module** module, const char* path, const char* data_path)) \
  X(obs_init_module, bool, (Module* module)) \
  X(obs_source_properties, Properties*, (const Source* source)) \
  X(obs_properties_get, Property*, (Properties* properties, const char* name)) \
  X(obs_properties_destroy, void, (Properties* properties)) \
  X(obs_property_list_item_count, size_t, (Property* property)) \
  X(obs_property_list_item_name, const char*, (Property* property, size_t index)) \
  X(obs_property_list_item_int, long long, (Property* property, size_t index)) \
  X(obs_register_source_s, void, (const SourceInfo* info, size_t size)) \
  X(obs_register_output_s, void, (const OutputInfo* info, size_t size)) \
  X(obs_output_can_begin_data_capture, bool, (const Output* output, uint32_t flags)) \
  X(obs_output_begin_data_capture, bool, (Output* output, uint32_t flags)) \
  X(obs_output_end_data_capture, void, (Output* output)) \
  X(obs_source_output_audio, void, (Source* source, const SourceAudio* audio)) \
  X(gs_texture_create, Texture*, (uint32_t width, uint32_t height, int format, uint32_t levels, const uint8_t** data, uint32_t flags)) \
  X(gs_texture_set_image, void, (Texture* texture, const uint8_t* data, uint32_t linesize, bool invert)) \
  X(gs_texture_destroy, void, (Texture* texture)) \
  X(obs_source_draw, void, (Texture* image, int x, int y, uint32_t cx, uint32_t cy, bool flip)) \
  X(obs_data_get_string, const char*, (Settings* data, const char* name)) \
  X(obs_data_get_int, long long, (Settings* data, const char* name)) \
  X(obs_data_get_bool, bool, (Settings* data, const char* name)) \
  X(proc_handler_add, void, (ProcHandler* handler, const char* declaration, ProcCallback callback, void* data)) \
  X(calldata_set_data, void, (CallData* data, const char* name, const void* in, size_t size))
// clang-format on

}  // namespace quenda::obs
