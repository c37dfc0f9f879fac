/*
 * Exports a media asset to a file with FFmpeg, on a serial queue the session makes for itself.
 * exportAsynchronouslyWithCompletionHandler moves the status from Unknown to Waiting just once.
 * run then checks the output against supportedFileTypes and builds one pipe per media track,
 * clipped to the time range. It opens the muxer and file and writes the pipes' packets interleaved
 * by decoding time. Each path through run ends in finish, which stores the error, sets the status
 * and calls the completion. cancelled_ is given to each pipe as its stop flag and is also checked
 * between packets.
 */
#include "platform/media/AssetExportSession.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/ErrorKeys.h"
#include "platform/foundation/Log.h"
#include "platform/media/ExportPipes.h"

namespace {

// The muxer name goes to av_guess_format and avformat_alloc_output_context2; a row with a null
// muxer only supplies an extension.
struct FileTypeFacts {
    const char *extension;
    const char *muxer;  // nullptr: not written by the session
};

const std::map<std::string, FileTypeFacts> &fileTypes() {
    static const std::map<std::string, FileTypeFacts> table = {
        {kFileTypeQuickTimeMovie, {"mov", "mov"}}, {kFileTypeMPEG4, {"mp4", "mp4"}},
        {kFileTypeM4A, {"m4a", "ipod"}},           {kFileTypeM4V, {"m4v", nullptr}},
        {kFileType3GPP, {"3gp", nullptr}},         {kFileType3GPP2, {"3g2", nullptr}},
        {kFileTypeMPEGLayer3, {"mp3", nullptr}},   {kFileTypeCoreAudioFormat, {"caf", nullptr}},
        {kFileTypeWAVE, {"wav", nullptr}},         {kFileTypeAIFF, {"aif", nullptr}},
        {kFileTypeAIFC, {"aifc", nullptr}},        {kFileTypeAMR, {"amr", nullptr}},
        {kFileTypeSunAU, {"au", nullptr}},         {kFileTypeAC3, {"ac3", nullptr}},
    };
    return table;
}

// Each quality preset maps to the settings given to makeEncodingPipe; the passthrough preset has
// no row, so encodePresets().at is reached only for the others.
const std::map<std::string, media::EncodeSettings> &encodePresets() {
    static const std::map<std::string, media::EncodeSettings> table = {
        {AVAssetExportPresetHighestQuality, {0, 0, "fast", 20, 192000}},
        {AVAssetExportPresetMediumQuality, {480, 360, "veryfast", 23, 128000}},
        {AVAssetExportPresetLowQuality, {224, 168, "veryfast", 28, 64000}},
    };
    return table;
}

ErrorPtr exportError(int code, const std::string &message) {
    return Error::make(kAssetExportErrorDomain, code, {{kErrorLocalizedDescriptionKey, message}});
}

}  // namespace

std::string preferredFilenameExtensionForFileType(const std::string &fileType) {
    const auto found = fileTypes().find(fileType);
    return found != fileTypes().end() ? found->second.extension : "";
}

std::shared_ptr<AssetExportSession> AssetExportSession::exportSessionWithAsset(
    std::shared_ptr<const MediaAsset> asset, const std::string &presetName) {
    // Passthrough is tested on its own because it has no row in encodePresets.
    if (!asset || (presetName != AVAssetExportPresetPassthrough &&
                   encodePresets().find(presetName) == encodePresets().end())) {
        return nullptr;
    }
    // Made with new because the constructor is private.
    return std::shared_ptr<AssetExportSession>(
        new AssetExportSession(std::move(asset), presetName));
}

AssetExportSession::~AssetExportSession() = default;

std::vector<std::string> AssetExportSession::supportedFileTypes() const {
    std::vector<std::string> result;
    const std::vector<AssetTrack> &tracks = asset_->tracks();
    // A track with a negative streamIndex has no stream to read and is skipped here and in run;
    // with no other track, no type is offered.
    const bool anyMedia = std::any_of(tracks.begin(), tracks.end(),
                                      [](const AssetTrack &t) { return t.streamIndex >= 0; });
    if (!anyMedia) {
        return result;
    }
    const bool video = asset_->hasTrackWithMediaType(kMediaTypeVideo);
    for (const char *type : {kFileTypeQuickTimeMovie, kFileTypeMPEG4, kFileTypeM4A}) {
        if (video && type == std::string(kFileTypeM4A)) {
            continue;
        }
        const AVOutputFormat *format =
            av_guess_format(fileTypes().at(type).muxer, nullptr, nullptr);
        if (format == nullptr) {
            continue;
        }
        bool fits = true;
        for (const AssetTrack &track : tracks) {
            if (track.streamIndex < 0) {
                continue;
            }
            AVCodecID codec = static_cast<AVCodecID>(track.codecID);
            if (presetName_ != AVAssetExportPresetPassthrough) {
                // With a quality preset the codec checked is the one the pipe writes, H.264 for
                // pictures and AAC for any other track, not the source codec.
                codec = track.mediaType == kMediaTypeVideo ? AV_CODEC_ID_H264 : AV_CODEC_ID_AAC;
            }
            // avformat_query_codec gives 1 only when the muxer is known to take the codec; 0 or an
            // error rejects the type.
            fits = fits && avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 1;
        }
        if (fits) {
            result.emplace_back(type);
        }
    }
    return result;
}

void AssetExportSession::determineCompatibleFileTypesWithCompletionHandler(
    std::function<void(std::vector<std::string> fileTypes)> handler) {
    if (!handler) {
        return;
    }
    // The captured shared_ptr keeps the session alive until the handler has run.
    auto self = shared_from_this();
    DispatchQueue::global().async(
        [self, handler = std::move(handler)]() { handler(self->supportedFileTypes()); });
}

void AssetExportSession::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
    AssetExportSessionStatus expected = AssetExportSessionStatus::Unknown;
    // Only the first call finds Unknown and starts; later calls see Waiting or a later status and
    // return.
    if (!status_.compare_exchange_strong(expected, AssetExportSessionStatus::Waiting)) {
        return;
    }
    completion_ = std::move(handler);
    queue_ = DispatchQueue::createSerial("AssetExportSession");
    auto self = shared_from_this();
    // self keeps the session alive until run returns, queue_ keeps the queue.
    queue_->async([self]() { self->run(); });
}

void AssetExportSession::cancelExport() {
    // Only sets the flag; run and the pipes notice it at their next check.
    cancelled_ = true;
}

ErrorPtr AssetExportSession::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void AssetExportSession::advanceProgress(float fraction) {
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    // Raises progress only: with 0.4 stored, 0.3 leaves it. A failed compare_exchange_weak reloads
    // current and retries while the new value is still higher.
    float current = progress_.load();
    while (fraction > current && !progress_.compare_exchange_weak(current, fraction)) {
    }
}

void AssetExportSession::finish(AssetExportSessionStatus status, ErrorPtr error) {
    if (error) {
        logLine("AssetExportSession: %s", error->description().c_str());
    }
    {
        std::lock_guard lock(mutex_);
        // Stored under the mutex because error() reads it from any thread; a completed export
        // stores null.
        error_ = std::move(error);
    }
    if (status == AssetExportSessionStatus::Completed) {
        // Only completion reaches 1; run caps progress at 0.99 while it writes.
        progress_ = 1.0f;
    }
    // Stored after error_, so a reader that sees the final status and then calls error() finds
    // this export's error.
    status_ = status;
    // Moved out and cleared so the handler runs at most once and its captures go once it returns.
    std::function<void()> completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) {
        completion();
    }
}

void AssetExportSession::run() {
    status_ = AssetExportSessionStatus::Exporting;
    // A cancel before the queue ran this ends the export before any file is made.
    if (cancelled_) {
        finish(AssetExportSessionStatus::Cancelled,
               exportError(kAssetExportErrorCancelled, "The export was cancelled"));
        return;
    }
    const std::vector<std::string> compatible = supportedFileTypes();
    // Checked here because the output may be changed until the export starts; an unset file type
    // is never in the list.
    if (outputPath_.empty() ||
        std::find(compatible.begin(), compatible.end(), outputFileType_) == compatible.end()) {
        finish(AssetExportSessionStatus::Failed,
               exportError(kAssetExportErrorIncompatible,
                           "The export has no output, or the asset can't go into its file type"));
        return;
    }

    // The window in the asset's time: [rangeStart, rangeEnd).
    double rangeStart = 0;
    double rangeEnd = std::numeric_limits<double>::infinity();
    // Start 2 s with duration 3 s gives [2, 5); start -1 with duration 3 gives [0, 2).
    if (CMTimeRangeIsValid(timeRange_)) {
        const double start = CMTimeGetSeconds(timeRange_.start);
        rangeEnd = start + CMTimeGetSeconds(timeRange_.duration);
        rangeStart = std::max(0.0, start);  // nothing comes before the asset's start
    }
    const bool passthrough = presetName_ == AVAssetExportPresetPassthrough;
    std::vector<std::unique_ptr<media::ExportPipe>> pipes;
    double length = 0;
    for (const AssetTrack &track : asset_->tracks()) {
        // A track whose file states no length is read to its end.
        const double end = track.duration > 0 ? std::min(track.duration, rangeEnd) : rangeEnd;
        if (track.streamIndex < 0 || end <= rangeStart) {
            continue;
        }
        // sourceStart places the window within the track's own source.
        const double from = track.sourceStart + rangeStart;
        const double to = track.sourceStart + end;
        // Progress divides by the longest clipped track: a window [2, 5) over a 10 s track gives
        // length 3.
        length = std::max(length, end - rangeStart);  // infinite: no progress until the end
        pipes.push_back(passthrough ? media::makePassthroughPipe(track, from, to)
                                    : media::makeEncodingPipe(track, from, to,
                                                              encodePresets().at(presetName_)));
        pipes.back()->setStopFlag(&cancelled_);
    }
    if (pipes.empty()) {
        finish(AssetExportSessionStatus::Failed,
               exportError(kAssetExportErrorEmptyTimeRange,
                           "The time range holds no media of the asset"));
        return;
    }

    bool fileMade = false;
    const std::string path = outputPath_;
    // The log line carries the path; the returned error carries only the step and FFmpeg's text,
    // always with code kAssetExportErrorFailed.
    auto fail = [&](int code, const char *what) {
        logLine("AssetExportSession: %s %s: %s (%d)", what, path.c_str(),
                media::errorText(code).c_str(), code);
        return exportError(kAssetExportErrorFailed, std::string("The export failed (") + what +
                                                        "): " + media::errorText(code));
    };

    ErrorPtr error;
    bool cancelled = false;
    {
        AVFormatContext *raw = nullptr;
        // outputFileType_ passed the supported-types check, so at() finds its row.
        int ret = avformat_alloc_output_context2(
            &raw, nullptr, fileTypes().at(outputFileType_).muxer, path.c_str());
        media::OutputFormatPtr output(raw);
        if (ret < 0) {
            error = fail(ret, "making the output");
        }
        for (auto &pipe : pipes) {
            // Every pipe is opened on the output before the header is written; after the first
            // failure the rest are skipped.
            if (!error && (ret = pipe->open(output.get())) < 0) {
                error = fail(ret, "opening a track");
            }
        }
        if (!error) {
            if ((ret = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
                error = fail(ret, "opening the file");
            } else {
                // Set only once avio_open succeeded, so a failure before it deletes nothing at the
                // path.
                fileMade = true;
            }
        }
        if (!error && (ret = avformat_write_header(output.get(), nullptr)) < 0) {
            error = fail(ret, "writing the header");
        }

        // Packets go to the muxer in decoding-time order across the tracks.
        std::vector<media::PacketPtr> pending(pipes.size());
        auto refill = [&](size_t i) {
            media::PacketPtr packet(av_packet_alloc());
            // A failed packet allocation is reported as ENOMEM.
            const int got = packet ? pipes[i]->next(packet.get()) : AVERROR(ENOMEM);
            pending[i] = got == 0 ? std::move(packet) : nullptr;
            // A stop ends the pipe's reading; the loop below sees the cancel.
            return got == AVERROR_EOF || got == AVERROR_EXIT ? 0 : got;
        };
        // Takes one packet from each pipe before interleaving.
        for (size_t i = 0; !error && i < pipes.size(); ++i) {
            if ((ret = refill(i)) < 0) {
                error = fail(ret, "reading a track");
            }
        }
        int64_t written = 0;
        while (!error) {
            if (cancelled_) {
                cancelled = true;
                break;
            }
            // Picks the earliest time in seconds, decoding time or else presentation time; ties go
            // to the lower index. Video at 0.040 s and audio at 0.021 s sends the audio first.
            size_t best = pending.size();
            double bestTime = 0;
            for (size_t i = 0; i < pending.size(); ++i) {
                if (!pending[i]) {
                    continue;
                }
                const AVPacket *p = pending[i].get();
                const int64_t ts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
                const double t = ts * av_q2d(pipes[i]->packetTimeBase());
                if (best == pending.size() || t < bestTime) {
                    best = i;
                    bestTime = t;
                }
            }
            // No pipe holds a packet: every track has been read.
            if (best == pending.size()) {
                break;
            }
            AVPacket *packet = pending[best].get();
            AVStream *stream = pipes[best]->outputStream();
            const AVRational timeBase = pipes[best]->packetTimeBase();
            // Taken in the pipe's time base before rescaling; a negative duration counts as 0.
            // With length 3, an end of 1.5 gives progress 0.5; an infinite length gives 0.
            const double end =
                (packet->pts + std::max<int64_t>(0, packet->duration)) * av_q2d(timeBase);
            av_packet_rescale_ts(packet, timeBase, stream->time_base);
            packet->stream_index = stream->index;
            if ((ret = av_interleaved_write_frame(output.get(), packet)) < 0) {
                error = fail(ret, "writing");
                break;
            }
            ++written;
            // Short of 1 until the file is complete.
            advanceProgress(std::min(0.99f, static_cast<float>(end / length)));
            if ((ret = refill(best)) < 0) {
                error = fail(ret, "reading a track");
            }
        }
        // Pipes that yielded no packet at all count as an empty time range.
        if (!error && !cancelled && written == 0) {
            error = exportError(kAssetExportErrorEmptyTimeRange,
                                "The time range holds no media of the asset");
        }
        // The trailer and close happen only on a normal end; a cancelled file gets neither and is
        // deleted below.
        if (!error && !cancelled && (ret = av_write_trailer(output.get())) < 0) {
            error = fail(ret, "finishing the file");
        }
        if (!error && !cancelled && output->pb != nullptr && (ret = avio_closep(&output->pb)) < 0) {
            error = fail(ret, "closing the file");
        }
    }

    if (error || cancelled) {
        // Deletes only a file this run opened.
        if (fileMade) {
            ::unlink(path.c_str());
        }
        if (cancelled) {
            finish(AssetExportSessionStatus::Cancelled,
                   exportError(kAssetExportErrorCancelled, "The export was cancelled"));
        } else {
            finish(AssetExportSessionStatus::Failed, std::move(error));
        }
        return;
    }
    finish(AssetExportSessionStatus::Completed, nullptr);
}
