#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Error.h"
#include "recorder/HLQueue.h"
#include "recorder/TDComponents.h"
#include "recorder/TDRecorderConfigure.h"

// Owns one recording's pipeline: picks the component tables, makes their contexts, connects
// their threads with three HLQueues (PCM, pictures, packets) and two serial encode queues,
// and runs prepare, start, pause and stop in a fixed order.
//
// Threads: prepare, start, pause and stop come from the recorder, one at a time (start and
// pause only between a successful prepare and stop). The PCM callback comes on the audio capture's
// thread, the picture callback on the frame-grab queue, the packet callbacks on the encode queues
// and the video encoder's own threads, the parameters callback once on a movie writer's completion
// thread, the read and muxer error callbacks on the muxer's writer thread. Errors go to the error
// block on the high-priority global queue.
class TDRecorderWorker : public std::enable_shared_from_this<TDRecorderWorker> {
public:
    using ErrorBlock = std::function<void(std::shared_ptr<TDRecorderWorker>, ErrorPtr)>;

    // nullptr when the configuration is invalid.
    static std::shared_ptr<TDRecorderWorker> initWithConfigure(
        std::shared_ptr<TDRecorderConfigure> config, ErrorBlock errorBlock);

    // How long prepare waits for the video encoder's parameter sets before it gives up.
    static void setVideoParamsWaitLimit(double seconds);
    static double videoParamsWaitLimit();

    ~TDRecorderWorker();
    TDRecorderWorker(const TDRecorderWorker &) = delete;
    TDRecorderWorker &operator=(const TDRecorderWorker &) = delete;

    // Picks the tables for the configuration and judges it.
    bool checkConfigure(const std::shared_ptr<TDRecorderConfigure> &config);
    // Opens the output, starts capture and encoding, waits for the video parameters and
    // writes the header; packets then wait until start. Once only.
    bool prepare();
    bool start();
    bool pause();
    // Ends capture, drains the encoders, writes the trailer and frees everything. The worker
    // is spent afterwards. Always YES.
    bool stop();
    // Set by stop when the output could not be finished ("TDRecorderWorker" -102); the stop
    // itself still answers YES.
    ErrorPtr stopError() const { return stopError_; }
    bool isRecording() const;
    double currentDuration() const;
    std::shared_ptr<TDRecorderConfigure> config() const { return config_; }
    void setConfig(std::shared_ptr<TDRecorderConfigure> config) { config_ = std::move(config); }

    bool setupAudioCaptureEncoderContext();
    bool setupVideoCaptureEncoderContext();
    bool startAudioEncodeThread();
    bool startVideoEncodeThread();

    // The encoder's picture size for a capture of W x H asked for a short side of R.
    static void outputSize(int32_t captureWidth, int32_t captureHeight, int32_t resolution,
                           int32_t *width, int32_t *height);

private:
    struct PrivateTag {};

public:
    TDRecorderWorker(PrivateTag, std::shared_ptr<TDRecorderConfigure> config,
                     ErrorBlock errorBlock);

private:
    void reportError(int code);
    void audioEncodeLoop();
    void videoEncodeLoop();
    int sourceCount() const;

    // Microseconds since the time line's origin, which the first record of either kind sets;
    // negative for a record stamped before it.
    int64_t sinceOrigin(int64_t stampUs);
    static void onSourceLost(void *ctx, void *opaque);
    static void onAudioData(void *ctx, const uint8_t *pcm, uint32_t size, int64_t ptsUs,
                            void *opaque);
    static void onBeginInterruption(void *ctx, void *opaque);
    static void onEndInterruption(void *ctx, void *opaque);
    static const AudioStreamBasicDescription *onInputFormat(void *encoderCtx, void *opaque);
    static void onVideoFrame(void *ctx, PixelBufferRef picture, int64_t ptsUs, void *opaque);
    static void onAudioPacket(void *encoderCtx, AVPacket *packet, void *opaque);
    static void onVideoPacket(void *encoderCtx, AVPacket *packet, void *opaque);
    static void onVideoParams(void *encoderCtx, int width, int height, const uint8_t *sps,
                              int spsSize, const uint8_t *pps, int ppsSize, void *opaque);
    static AVPacket *onReadPacket(void *muxerCtx, void *opaque);
    static void onMuxerError(void *muxerCtx, int code, void *opaque);
    void queuePacket(AVPacket *packet, int streamIndex);

    const TDMuxer *hdlmuxr_ = nullptr;
    void *muxr_ = nullptr;
    const TDAudioCapture *hdlacap_ = nullptr;
    void *acap_ = nullptr;
    const TDAudioEncoder *hdlaenc_ = nullptr;
    void *aenc_ = nullptr;
    const TDVideoCapture *hdlvcap_ = nullptr;
    void *vcap_ = nullptr;
    const TDVideoEncoder *hdlvenc_ = nullptr;
    void *venc_ = nullptr;

    std::atomic<bool> abort_{false};
    bool valid_config_ = false;
    bool prepare_started_ = false;
    bool prepared_ = false;
    bool working_ = false;
    bool muxr_rotate_ = false;
    std::atomic<bool> venc_data_parsed_{false};
    std::atomic<bool> output_write_failed_{false};  // reported once per recording

    HLQueue *pcmq_ = nullptr;
    HLQueue *picq_ = nullptr;
    HLQueue *pktq_ = nullptr;
    std::shared_ptr<DispatchQueue> aencdq_;
    std::shared_ptr<DispatchQueue> vencdq_;
    std::atomic<int32_t> aenc_finish_{0};
    std::atomic<int32_t> venc_finish_{0};
    int32_t nb_end_data_ = 0;  // writer thread only
    std::atomic<int32_t> aidx_{-1};
    std::atomic<int32_t> vidx_{-1};
    // Media-clock stamp of the first record of either kind; INT64_MIN until then. Both capture
    // threads race to set it.
    std::atomic<int64_t> pts_origin_{INT64_MIN};
    std::atomic<bool> source_lost_reported_{false};

    // Where the frames went, for the line stop logs. Counted on the grab and encode threads.
    std::atomic<int64_t> videoCaptured_{0};
    std::atomic<int64_t> videoEncoded_{0};
    std::atomic<int64_t> videoDropped_{0};  // the encoder was busy: dropped, not an error
    std::atomic<int64_t> videoFailed_{0};
    std::atomic<int64_t> audioEncoded_{0};
    std::atomic<int64_t> audioFailed_{0};

    ErrorPtr stopError_;
    mutable std::mutex errorBlkMutex_;
    ErrorBlock errorBlk_;
    std::shared_ptr<TDRecorderConfigure> config_;
};
