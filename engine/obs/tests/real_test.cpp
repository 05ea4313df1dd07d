// The binding's structures against libobs's published layouts, and the real library loaded.
#include <callback/calldata.h>
#include <graphics/vec2.h>
#include <gtest/gtest.h>
#include <obs-nix-platform.h>
#include <obs.h>

#include <cstddef>

#include "engine/obs/obs.hpp"
#include "engine/obs/profile.hpp"

namespace {

using namespace quenda::obs;

// Compares one member's offset and size at compile time, so a mismatch stops the build. The type
// itself is not compared. A member late in a structure also helps to guard those before it, since
// a change in their sizes usually moves it.
#define SAME_MEMBER(ours, theirs, a, b) \
  static_assert(offsetof(ours, a) == offsetof(theirs, b) && sizeof(ours::a) == sizeof(theirs::b))

// libobs gets a bare pointer to this structure, so the total size has to match as well as the
// sampled members.
static_assert(sizeof(VideoInfo) == sizeof(obs_video_info));
SAME_MEMBER(VideoInfo, obs_video_info, graphics_module, graphics_module);
SAME_MEMBER(VideoInfo, obs_video_info, fps_num, fps_num);
SAME_MEMBER(VideoInfo, obs_video_info, base_height, base_height);
SAME_MEMBER(VideoInfo, obs_video_info, output_format, output_format);
SAME_MEMBER(VideoInfo, obs_video_info, adapter, adapter);
SAME_MEMBER(VideoInfo, obs_video_info, gpu_conversion, gpu_conversion);
SAME_MEMBER(VideoInfo, obs_video_info, colorspace, colorspace);
SAME_MEMBER(VideoInfo, obs_video_info, range, range);
SAME_MEMBER(VideoInfo, obs_video_info, scale_type, scale_type);
static_assert(sizeof(AudioInfo) == sizeof(obs_audio_info));
SAME_MEMBER(AudioInfo, obs_audio_info, speakers, speakers);
// Vec2 has to be two floats without padding and fit inside libobs's own vector.
static_assert(sizeof(Vec2) == 2 * sizeof(float) && sizeof(vec2) >= sizeof(Vec2));
static_assert(sizeof(CallData) == sizeof(calldata_t));
SAME_MEMBER(CallData, calldata_t, stack, stack);
SAME_MEMBER(CallData, calldata_t, size, size);
SAME_MEMBER(CallData, calldata_t, capacity, capacity);
SAME_MEMBER(CallData, calldata_t, fixed, fixed);
// Registration passes the structure's size along, so ours may end before libobs's does, but what
// it has must line up.
static_assert(sizeof(SourceInfo) <= sizeof(obs_source_info));
SAME_MEMBER(SourceInfo, obs_source_info, output_flags, output_flags);
SAME_MEMBER(SourceInfo, obs_source_info, create, create);
SAME_MEMBER(SourceInfo, obs_source_info, get_height, get_height);
SAME_MEMBER(SourceInfo, obs_source_info, video_tick, video_tick);
SAME_MEMBER(SourceInfo, obs_source_info, video_render, video_render);
SAME_MEMBER(SourceInfo, obs_source_info, filter_remove, filter_remove);
SAME_MEMBER(SourceInfo, obs_source_info, type_data, type_data);
SAME_MEMBER(SourceInfo, obs_source_info, free_type_data, free_type_data);
// As with sources, a shorter structure is allowed: obs_register_output_s takes its size.
static_assert(sizeof(OutputInfo) <= sizeof(obs_output_info));
SAME_MEMBER(OutputInfo, obs_output_info, flags, flags);
SAME_MEMBER(OutputInfo, obs_output_info, create, create);
SAME_MEMBER(OutputInfo, obs_output_info, stop, stop);
SAME_MEMBER(OutputInfo, obs_output_info, encoded_packet, encoded_packet);
SAME_MEMBER(OutputInfo, obs_output_info, type_data, type_data);
SAME_MEMBER(OutputInfo, obs_output_info, free_type_data, free_type_data);
// Packets come from libobs by pointer, so a wrong offset would have the engine read another
// field's bytes as a timestamp.
static_assert(sizeof(EncoderPacket) == sizeof(encoder_packet));
SAME_MEMBER(EncoderPacket, encoder_packet, pts, pts);
SAME_MEMBER(EncoderPacket, encoder_packet, dts, dts);
SAME_MEMBER(EncoderPacket, encoder_packet, timebase_den, timebase_den);
SAME_MEMBER(EncoderPacket, encoder_packet, type, type);
SAME_MEMBER(EncoderPacket, encoder_packet, keyframe, keyframe);
SAME_MEMBER(EncoderPacket, encoder_packet, sys_dts_usec, sys_dts_usec);
SAME_MEMBER(EncoderPacket, encoder_packet, encoder, encoder);
static_assert(output_video == OBS_OUTPUT_VIDEO && output_encoded == OBS_OUTPUT_ENCODED &&
              encoder_video == OBS_ENCODER_VIDEO);
// Unlike the registered structures, this one goes to libobs without a size, so it may not be
// shorter.
static_assert(sizeof(SourceAudio) == sizeof(obs_source_audio));
SAME_MEMBER(SourceAudio, obs_source_audio, frames, frames);
SAME_MEMBER(SourceAudio, obs_source_audio, speakers, speakers);
SAME_MEMBER(SourceAudio, obs_source_audio, samples_per_sec, samples_per_sec);
SAME_MEMBER(SourceAudio, obs_source_audio, timestamp, timestamp);
// MAX_AV_PLANES sets the length of the plane array in obs_source_audio and so where the members
// after it lie.
static_assert(max_planes == MAX_AV_PLANES && audio_format_float == AUDIO_FORMAT_FLOAT &&
              speakers_stereo == SPEAKERS_STEREO && gs_bgrx == GS_BGRX && gs_bgra == GS_BGRA &&
              gs_dynamic == GS_DYNAMIC);
// An input being 0 means that a zeroed type field already describes an input source.
static_assert(source_video == OBS_SOURCE_VIDEO && source_audio == OBS_SOURCE_AUDIO &&
              source_do_not_duplicate == OBS_SOURCE_DO_NOT_DUPLICATE && OBS_SOURCE_TYPE_INPUT == 0);
static_assert(profile::nix_platform_x11_egl == OBS_NIX_PLATFORM_X11_EGL);
// These compare libobs's names with bare numbers, so a renumbering in its headers stops the build.
static_assert(VIDEO_FORMAT_NV12 == 2 && VIDEO_CS_709 == 2 && VIDEO_RANGE_PARTIAL == 1);
static_assert(OBS_SCALE_BICUBIC == 2 && OBS_SCALE_BILINEAR == 3 && SPEAKERS_STEREO == 2);
// 100 and 300 are the levels that the log line tests expect to be labelled error and info.
static_assert(OBS_BOUNDS_STRETCH == 1 && LOG_ERROR == 100 && LOG_INFO == 300);

// Looking up the functions must not start libobs, so obs_initialized stays false; the version can
// be asked for before start-up.
TEST(RealObs, TheBuildsRuntimeLoadsTheSystemLibraryWhole) {
  auto obs = Obs::load(std::filesystem::path(QUENDA_OBS_RUNTIME_DIR) / "bin" / "64bit" /
                       profile::library_name);
  ASSERT_TRUE(obs) << obs.error().text();
  EXPECT_TRUE(is_required_version(to_string(obs->obs_get_version_string())));
  EXPECT_FALSE(obs->obs_initialized());
}

}  // namespace
