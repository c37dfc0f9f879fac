#pragma once

// The inner working of an export: one pipe per output track. A pipe reads its stream of its own
// file from the start of its window, copies or re-encodes the media in the window and hands
// out packets for the muxer, their times counted from the window's start. Used on the export's
// queue only.

#include <atomic>
#include <memory>
#include <string>

#include "platform/media/FFmpegOwners.h"
#include "platform/media/MediaAsset.h"

namespace media {

// How a quality preset re-encodes; unused by passthrough.
struct EncodeSettings {
    int maxWidth = 0;  // 0: the source's size
    int maxHeight = 0;
    const char *x264Preset = "veryfast";
    int crf = 23;
    int64_t audioBitRate = 128000;
};

class ExportPipe {
public:
    virtual ~ExportPipe() = default;

    // Opens the input and adds the output stream to `output` (before its header is written).
    // 0 or an FFmpeg error code.
    virtual int open(AVFormatContext *output) = 0;
    // The next packet in the time base of packetTimeBase(), stream index not set. 0, AVERROR_EOF
    // once the window is done, or an error code.
    virtual int next(AVPacket *packet) = 0;
    virtual AVRational packetTimeBase() const = 0;

    AVStream *outputStream() const { return out_; }
    // A flag that, once set, makes reading end with AVERROR_EXIT: a pipe may read a long way
    // before its window starts.
    void setStopFlag(const std::atomic<bool> *stop) { stop_ = stop; }

protected:
    ExportPipe(AssetTrack track, double from, double to)
        : track_(std::move(track)), from_(from), to_(to) {}
    // Opens the track's file with only its stream read, and seeks to just before the window.
    int openInput(bool seek = true);
    // The next packet of the track's stream; AVERROR_EOF at the end of the file.
    int readPacket(AVPacket *packet);
    double seconds(int64_t ts) const { return ts * av_q2d(in_->time_base); }
    // Whether the first packet after the seek shows that it landed too late.
    bool seekMissedTheWindow(const AVPacket *packet) const;

    AssetTrack track_;
    double from_;  // the window, in seconds of the source stream
    double to_;
    InputFormatPtr input_;
    AVStream *in_ = nullptr;
    AVStream *out_ = nullptr;
    bool seekToCheck_ = false;  // the next packet is the first after a seek
    const std::atomic<bool> *stop_ = nullptr;
};

// A pipe that copies its stream's packets: pictures from the key frame at or before the
// window's start, sound from the packet before it.
std::unique_ptr<ExportPipe> makePassthroughPipe(const AssetTrack &track, double from, double to);
// A pipe that decodes its stream and encodes the frames in the window as H.264 or AAC.
std::unique_ptr<ExportPipe> makeEncodingPipe(const AssetTrack &track, double from, double to,
                                             const EncodeSettings &settings);

}  // namespace media
