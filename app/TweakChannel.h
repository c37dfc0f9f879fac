#pragma once

// The names of the command channel between the application and the recorder host: the
// messaging center, its two messages, the start command's six keys and the host's five state
// notifications. "preapred_failed" is spelled so on purpose: both sides use that text.
namespace TweakChannel {

inline constexpr char kCenterName[] = "tv.taldor.rec.tweak.notify_cmd.center";
inline constexpr char kStartMessage[] = "tv.taldor.rec.tweak.notify_cmd.start";
inline constexpr char kStopMessage[] = "tv.taldor.rec.tweak.notify_cmd.stop";

inline constexpr char kUrlKey[] = "tweak.ex.url";
inline constexpr char kResolutionKey[] = "tweak.ex.resolution";
inline constexpr char kOrientationKey[] = "tweak.ex.orientation";
inline constexpr char kAudioSourceKey[] = "tweak.ex.audio_source";
inline constexpr char kCamSourceKey[] = "tweak.ex.cam_source";
inline constexpr char kFloatMarkerKey[] = "tweak.ex.float_marker";

inline constexpr char kFailedToStart[] = "tv.taldor.rec.tweak.notify_state.failed_to_start";
inline constexpr char kPreparedSuccessful[] =
    "tv.taldor.rec.tweak.notify_state.prepared_successful";
inline constexpr char kPreparedFailed[] = "tv.taldor.rec.tweak.notify_state.preapred_failed";
inline constexpr char kStopWithError[] = "tv.taldor.rec.tweak.notify_state.stop_with_error";
inline constexpr char kStopWithoutError[] = "tv.taldor.rec.tweak.notify_state.stop_without_error";

// The five notifications, in the order above.
inline constexpr const char *kStateNotifications[] = {
    kFailedToStart, kPreparedSuccessful, kPreparedFailed, kStopWithError, kStopWithoutError,
};

}  // namespace TweakChannel
