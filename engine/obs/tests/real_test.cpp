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

#define SAME_MEMBER(ours, theirs, a, b) \
  static_assert(offsetof(ours, a) == offsetof(theirs, b) && sizeof(ours::a) == sizeof(theirs::b))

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
static_assert(sizeof(Vec2) == 2 * sizeof(float) && sizeof(vec2) >= sizeof(Vec2));
static_assert(sizeof(CallData) == sizeof(calldata_t));
SAME_MEMBER(CallData, calldata_t, stack, stack);
SAME_MEMBER(CallData, calldata_t, size, size);
SAME_MEMBER(CallData, calldata_t, capacity, capacity);
SAME_MEMBER(CallData, calldata_t, fixed, fixed);
static_assert(profile::nix_platform_x11_egl == OBS_NIX_PLATFORM_X11_EGL);
static_assert(VIDEO_FORMAT_NV12 == 2 && VIDEO_CS_709 == 2 && VIDEO_RANGE_PARTIAL == 1);
static_assert(OBS_SCALE_BICUBIC == 2 && OBS_SCALE_BILINEAR == 3 && SPEAKERS_STEREO == 2);
static_assert(OBS_BOUNDS_STRETCH == 1 && LOG_ERROR == 100 && LOG_INFO == 300);

TEST(RealObs, TheBuildsRuntimeLoadsTheSystemLibraryWhole) {
  auto obs = Obs::load(std::filesystem::path(QUENDA_OBS_RUNTIME_DIR) / "bin" / "64bit" /
                       profile::library_name);
  ASSERT_TRUE(obs) << obs.error().text();
  EXPECT_TRUE(is_required_version(to_string(obs->obs_get_version_string())));
  EXPECT_FALSE(obs->obs_initialized());
}

}  // namespace
