#pragma once

// An export of a media asset (a URL asset or a composition) into a QuickTime, MPEG-4 or M4A
// file. The passthrough preset copies the tracks' media as it is (remux); the quality presets
// re-encode pictures as H.264 (libx264) and sound as AAC (FFmpeg's "aac").
//
// Threads: make and set up a session on any one thread. exportAsynchronouslyWithCompletionHandler
// returns at once; the export runs on a serial queue of the session's own
// ("AssetExportSession"), which also runs the completion. progress(), status(), error() and
// cancelExport() may be called from any thread at any time. The queue's thread is joined when
// the last reference to the session goes (handed to the process when that happens on the
// queue itself, inside the completion). The session owns its output file while it exports: a
// failed or cancelled export removes what it wrote.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/media/MediaAsset.h"

class DispatchQueue;

// File types, our own identifiers. The session writes the first three.
inline constexpr const char *kFileTypeQuickTimeMovie = "com.pivora.quicktime-movie";
inline constexpr const char *kFileTypeMPEG4 = "public.mpeg-4";
inline constexpr const char *kFileTypeM4A = "com.pivora.m4a-audio";
inline constexpr const char *kFileTypeM4V = "com.pivora.m4v-video";
inline constexpr const char *kFileType3GPP = "public.3gpp";
inline constexpr const char *kFileType3GPP2 = "public.3gpp2";
inline constexpr const char *kFileTypeMPEGLayer3 = "public.mp3";
inline constexpr const char *kFileTypeCoreAudioFormat = "com.pivora.caf-audio";
inline constexpr const char *kFileTypeWAVE = "com.pivora.wave-audio";
inline constexpr const char *kFileTypeAIFF = "public.aiff-audio";
inline constexpr const char *kFileTypeAIFC = "public.aifc-audio";
inline constexpr const char *kFileTypeAMR = "org.3gpp.adaptive-multi-rate-audio";
inline constexpr const char *kFileTypeSunAU = "public.au-audio";
inline constexpr const char *kFileTypeAC3 = "public.ac3-audio";

// The file-name extension of a file type ("mov", "mp4", "m4a", ...); "" for an unknown type.
std::string preferredFilenameExtensionForFileType(const std::string &fileType);

// Presets.
inline constexpr const char *AVAssetExportPresetPassthrough = "AVAssetExportPresetPassthrough";
inline constexpr const char *AVAssetExportPresetLowQuality = "AVAssetExportPresetLowQuality";
inline constexpr const char *AVAssetExportPresetMediumQuality = "AVAssetExportPresetMediumQuality";
inline constexpr const char *AVAssetExportPresetHighestQuality =
    "AVAssetExportPresetHighestQuality";

// Errors of an export: domain kAssetExportErrorDomain, the text under "NSLocalizedDescription".
inline constexpr const char *kAssetExportErrorDomain = "AssetExportSession";
enum AssetExportErrorCode {
    kAssetExportErrorFailed = -1,         // reading, encoding or writing failed
    kAssetExportErrorCancelled = -2,      // cancelExport() stopped it
    kAssetExportErrorIncompatible = -3,   // no output, or a file type the asset can't go into
    kAssetExportErrorEmptyTimeRange = -4  // the time range holds no media of the asset
};

enum class AssetExportSessionStatus { Unknown, Waiting, Exporting, Completed, Failed, Cancelled };

class AssetExportSession : public std::enable_shared_from_this<AssetExportSession> {
public:
    // Null for a null asset or an unknown preset.
    static std::shared_ptr<AssetExportSession> exportSessionWithAsset(
        std::shared_ptr<const MediaAsset> asset, const std::string &presetName);
    ~AssetExportSession();

    const std::shared_ptr<const MediaAsset> &asset() const { return asset_; }
    const std::string &presetName() const { return presetName_; }

    // Set before the export starts.
    void setOutputPath(const std::string &path) { outputPath_ = path; }
    const std::string &outputPath() const { return outputPath_; }
    void setOutputFileType(const std::string &fileType) { outputFileType_ = fileType; }
    const std::string &outputFileType() const { return outputFileType_; }
    // An invalid range (the default) exports the whole asset.
    void setTimeRange(const CMTimeRange &range) { timeRange_ = range; }
    const CMTimeRange &timeRange() const { return timeRange_; }

    // The file types this export can write for its asset and preset, in the order QuickTime
    // movie, MPEG-4, M4A (M4A only for an asset without pictures). Computed on the caller's
    // thread.
    std::vector<std::string> supportedFileTypes() const;
    // The same list, given to the handler on a global queue.
    void determineCompatibleFileTypesWithCompletionHandler(
        std::function<void(std::vector<std::string> fileTypes)> handler);

    // Starts the export; the handler runs on the session's queue once it has ended
    // (completed, failed or cancelled). A second call is ignored.
    void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
    // Asks the export to stop; it ends as cancelled unless it has already ended.
    void cancelExport();

    // From 0 to 1, never falling; 1 once completed.
    float progress() const { return progress_.load(); }
    AssetExportSessionStatus status() const { return status_.load(); }
    // Set when the export failed or was cancelled.
    ErrorPtr error() const;

private:
    AssetExportSession(std::shared_ptr<const MediaAsset> asset, std::string presetName)
        : asset_(std::move(asset)), presetName_(std::move(presetName)) {}
    void run();
    void finish(AssetExportSessionStatus status, ErrorPtr error);
    void advanceProgress(float fraction);

    std::shared_ptr<const MediaAsset> asset_;
    std::string presetName_;
    std::string outputPath_;
    std::string outputFileType_;
    CMTimeRange timeRange_;

    std::atomic<float> progress_{0};
    std::atomic<AssetExportSessionStatus> status_{AssetExportSessionStatus::Unknown};
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;  // guards error_
    ErrorPtr error_;
    std::function<void()> completion_;
    std::shared_ptr<DispatchQueue> queue_;
};
