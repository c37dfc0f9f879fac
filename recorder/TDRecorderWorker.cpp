/*
 * Runs one recording as a pipeline: audio capture hands PCM to onAudioData, which queues it in
 * pcmq_; screen capture hands pictures to onVideoFrame, which queues them in picq_. Each queue is
 * drained by an encode loop on its own serial queue, and encoder packets go through queuePacket
 * into pktq_, from which the muxer pulls with onReadPacket. Both sources share one time origin in
 * pts_origin_. The calls must come in this order: initWithConfigure, which picks the components;
 * prepare, once; start and pause any number of times; then stop, which ends the loops and frees
 * everything. Errors reach the error block on the high-priority global queue.
 */
#include "recorder/TDRecorderWorker.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/foundation/Log.h"
#include "platform/foundation/MediaClock.h"
#include "recorder/TDQueuedRecords.h"

namespace {

const char *const kWorkerDomain = "TDRecorderWorker";
// Codes reported under kWorkerDomain through reportError.
constexpr int kAudioEncodeFailed = -100;
constexpr int kVideoEncodeFailed = -101;
constexpr int kOutputUnfinished = -102;
constexpr int kSourceLost = -103;
constexpr int kOutputWriteFailed = -104;

// Seconds prepare waits for the video encoder's parameter sets; one value for the whole process,
// atomic so any thread may set it.
std::atomic<double> gVideoParamsWaitLimit{10.0};

// Returns a started queue whose records are released through the given callback; nullptr only when
// creation fails.
HLQueue *makeQueue(HLQueueReleaseCallback release) {
    HLQueue *queue = HLQueueCreate();
    if (!queue) {
        return nullptr;
    }
    HLQueueInit(queue, 0, 0, 0, 1, release);
    HLQueueStart(queue);
    return queue;
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

std::shared_ptr<TDRecorderWorker> TDRecorderWorker::initWithConfigure(
    std::shared_ptr<TDRecorderConfigure> config, ErrorBlock errorBlock) {
    // The worker exists before the check because checkConfigure stores the component handles on
    // it; an invalid configuration yields nullptr without calling the error block.
    auto worker = std::make_shared<TDRecorderWorker>(PrivateTag{}, config, std::move(errorBlock));
    if (!worker->checkConfigure(config)) {
        return nullptr;
    }
    return worker;
}

TDRecorderWorker::TDRecorderWorker(PrivateTag, std::shared_ptr<TDRecorderConfigure> config,
                                   ErrorBlock errorBlock)
    : errorBlk_(std::move(errorBlock)), config_(std::move(config)) {}

TDRecorderWorker::~TDRecorderWorker() {
    // A worker dropped while running would leave capture and encoder threads calling into
    // freed memory; end it the way stop does.
    stop();
    logLine("TDRecorderWorker DEALLOC!");
}

void TDRecorderWorker::setVideoParamsWaitLimit(double seconds) {
    // Read each time prepare computes its deadline, so it affects prepares that begin after the
    // call.
    gVideoParamsWaitLimit = seconds;
}

double TDRecorderWorker::videoParamsWaitLimit() {
    return gVideoParamsWaitLimit;
}

// Takes the current component tables and picks handles by source: audio 0 needs nothing, audio 1
// needs a capture and an encoder that accepts the capture's sample format, and any other audio
// value fails. Video 1 picks its pair; another video value leaves it empty. Example: audio 0 with
// video 2 leaves no complete pair, so the configuration is invalid; audio 0 with video 1 and both
// video tables present is valid.
bool TDRecorderWorker::checkConfigure(const std::shared_ptr<TDRecorderConfigure> &config) {
    TDComponentSet tables = TDComponentsCurrent();
    hdlmuxr_ = tables.muxer;
    hdlacap_ = nullptr;
    hdlaenc_ = nullptr;
    hdlvcap_ = nullptr;
    hdlvenc_ = nullptr;

    bool audioFormatOk = false;
    if (config && config->audioSource() == 0) {
        audioFormatOk = true;
    } else if (config && config->audioSource() == 1) {
        hdlacap_ = tables.audioCapture;
        hdlaenc_ = tables.audioEncoder;
        audioFormatOk =
            hdlacap_ && hdlaenc_ && hdlaenc_->accepts_sample_format(hdlacap_->sample_format());
    }
    if (config && config->videoSource() == 1) {
        hdlvcap_ = tables.videoCapture;
        hdlvenc_ = tables.videoEncoder;
    }

    valid_config_ = config && config->outputUrl().has_value() &&
                    (config->audioSource() != 0 || config->videoSource() != 0) && hdlmuxr_ &&
                    ((hdlacap_ && hdlaenc_) || (hdlvcap_ && hdlvenc_)) && audioFormatOk;
    return valid_config_;
}

int TDRecorderWorker::sourceCount() const {
    // The number of end markers onReadPacket must see, one per encode loop. Example: microphone
    // and screen give 2.
    return (config_->audioSource() != 0 ? 1 : 0) + (config_->videoSource() != 0 ? 1 : 0);
}

void TDRecorderWorker::reportError(int code) {
    // The block is copied under the mutex because stop clears it from another thread; once
    // cleared, later errors are dropped.
    ErrorBlock block;
    {
        std::lock_guard lock(errorBlkMutex_);
        block = errorBlk_;
    }
    if (!block) {
        return;
    }
    // The block gets nullptr if the worker is gone by the time the queue runs it.
    std::weak_ptr<TDRecorderWorker> weakSelf = weak_from_this();
    ErrorPtr error = Error::make(kWorkerDomain, code);
    DispatchQueue::global(DispatchQueue::Priority::High).async([block, weakSelf, error] {
        block(weakSelf.lock(), error);
    });
}

void TDRecorderWorker::outputSize(int32_t captureWidth, int32_t captureHeight, int32_t resolution,
                                  int32_t *width, int32_t *height) {
    const int32_t w = captureWidth;
    const int32_t h = captureHeight;
    // The short side is the smallest of the capture's short side, the requested resolution and
    // 1080; the long side keeps the aspect ratio, and both are rounded down to even. Example: 1170
    // x 2532 at 720 gives s 720, width 720, height 720*2532/1170 = 1558.
    const int32_t s = std::min(std::min(w, h), std::min(resolution, int32_t{1080}));
    *width = (w <= h ? s : s * w / h) & ~int32_t{1};
    *height = (w >= h ? s : s * h / w) & ~int32_t{1};
}

bool TDRecorderWorker::prepare() {
    // Runs at most once: the flag stays set after a failure, so a failed prepare cannot be
    // retried. Anything allocated before a failure is freed by stop.
    if (!valid_config_ || prepare_started_) {
        return false;
    }
    prepare_started_ = true;

    pktq_ = makeQueue(TDQueuedPacketRelease);
    if (!pktq_) {
        return false;
    }

    const Url &url = *config_->outputUrl();
    // A file output is passed as its path, any other as the full URL string.
    const std::string output = url.isFileURL() ? url.path() : url.absoluteString();
    const std::optional<std::string> &headers = config_->headers();

    muxr_ = hdlmuxr_->alloc();
    if (!muxr_) {
        return false;
    }
    // The muxer pulls its packets through onReadPacket with this worker as its opaque pointer.
    if (hdlmuxr_->open(muxr_, output.c_str(), headers ? headers->c_str() : nullptr,
                       &TDRecorderWorker::onReadPacket, this) < 0) {
        return false;
    }
    // The caller opened the file itself, so that no path is resolved twice.
    const int fd = config_->outputDescriptor();
    // Used only for a file URL with an open descriptor and a muxer that offers the hook; a refusal
    // fails prepare.
    if (url.isFileURL() && fd >= 0 && hdlmuxr_->set_output_descriptor &&
        hdlmuxr_->set_output_descriptor(muxr_, fd) < 0) {
        logLine("TDRecorderWorker: the muxer refused the output's descriptor");
        return false;
    }
    // Optional hook: a muxer without it still prepares, one that refuses it does not.
    if (hdlmuxr_->set_error_callback &&
        hdlmuxr_->set_error_callback(muxr_, &TDRecorderWorker::onMuxerError, this) < 0) {
        return false;
    }

    const bool audio = hdlacap_ && hdlaenc_;
    const bool video = hdlvcap_ && hdlvenc_;
    // Audio is set up before video; either failing ends prepare.
    if (audio && !setupAudioCaptureEncoderContext()) {
        return false;
    }
    if (video && !setupVideoCaptureEncoderContext()) {
        return false;
    }
    if (audio && hdlacap_->start(acap_) < 0) {
        return false;
    }
    if (video && hdlvcap_->start(vcap_) < 0) {
        return false;
    }

    // Bounded, so an encoder that never finds its parameter sets cannot hang the recorder.
    const double deadline = currentMediaTime() + videoParamsWaitLimit();
    // Polls every 50 ms until there is no video encoder, its parameters have arrived, the deadline
    // passes or stop sets abort_ from another thread. Example: a 10 s limit allows about 200
    // polls.
    while (!abort_) {
        if (!hdlvenc_ || !venc_ || venc_data_parsed_) {
            break;
        }
        if (currentMediaTime() >= deadline) {
            logLine("TDRecorderWorker: no video parameters after %.1f s, giving up",
                    videoParamsWaitLimit());
            return false;
        }
        sleepMs(50);
    }

    // stop ran during the wait.
    if (abort_) {
        return false;
    }
    // Each configured source must have a muxer stream by now; the video index is set only by
    // onVideoParams.
    if (config_->audioSource() != 0 && aidx_ < 0) {
        return false;
    }
    if (config_->videoSource() != 0 && vidx_ < 0) {
        return false;
    }
    if (hdlmuxr_->start(muxr_) < 0) {
        return false;
    }
    // Enables start, pause, isRecording and currentDuration.
    prepared_ = true;
    return true;
}

bool TDRecorderWorker::setupAudioCaptureEncoderContext() {
    pcmq_ = makeQueue(TDQueuedPCMRelease);
    if (!pcmq_) {
        return false;
    }

    // The capture is opened with the configured channels and rate; the source-lost hook is
    // optional, every other hook must be accepted.
    acap_ = hdlacap_->alloc();
    if (!acap_ || hdlacap_->init(acap_, config_->channels(), config_->sampleRate()) < 0 ||
        hdlacap_->set_data_callback(acap_, &TDRecorderWorker::onAudioData, this) < 0 ||
        hdlacap_->set_begin_interruption_callback(acap_, &TDRecorderWorker::onBeginInterruption,
                                                  this) < 0 ||
        hdlacap_->set_end_interruption_callback(acap_, &TDRecorderWorker::onEndInterruption, this) <
            0 ||
        (hdlacap_->set_source_lost_callback &&
         hdlacap_->set_source_lost_callback(acap_, &TDRecorderWorker::onSourceLost, this) < 0)) {
        return false;
    }
    // The encoder is given the capture's actual format as input and the configured codec,
    // channels, rate and bitrate as output.
    const AudioStreamBasicDescription *format = hdlacap_->get_format(acap_);
    if (!format) {
        return false;
    }

    aenc_ = hdlaenc_->alloc();
    if (!aenc_ ||
        hdlaenc_->init(aenc_, static_cast<int>(format->channelsPerFrame),
                       static_cast<int>(format->sampleRate), config_->audioCodecId(),
                       config_->channels(), config_->sampleRate(), config_->audioBitrate()) < 0 ||
        hdlaenc_->set_packet_callback(aenc_, &TDRecorderWorker::onAudioPacket, this) < 0 ||
        hdlaenc_->set_input_format_callback(aenc_, &TDRecorderWorker::onInputFormat, this) < 0 ||
        hdlaenc_->prepare(aenc_) < 0) {
        return false;
    }

    // Each delivery then fits one encoder frame.
    if (hdlacap_->setup(acap_, hdlaenc_->frame_bytes(aenc_)) < 0) {
        return false;
    }
    // The loop starts before the stream is added; if adding fails, stop still ends the loop.
    startAudioEncodeThread();

    const uint8_t *extradata = nullptr;
    int extradataSize = 0;
    // The result is not checked; if nothing is set, the stream gets null and 0.
    hdlaenc_->get_extradata(aenc_, &extradata, &extradataSize);
    aidx_ = hdlmuxr_->add_audio_stream(
        muxr_, hdlaenc_->codec_context(aenc_), config_->audioCodecId(), config_->channels(),
        config_->sampleRate(), config_->audioBitrate(), extradata, extradataSize);
    return aidx_ >= 0;
}

bool TDRecorderWorker::setupVideoCaptureEncoderContext() {
    picq_ = makeQueue(TDQueuedPictureRelease);
    if (!picq_) {
        return false;
    }

    const Url &url = *config_->outputUrl();
    // Lowercased so that "clip.MP4" also matches; a non-file URL gives an empty extension, so the
    // capture rotates the pixels itself.
    std::string extension = url.isFileURL() ? url.pathExtension() : "";
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Movie files carry the orientation as a tag, so the capture leaves the pixels as they are.
    muxr_rotate_ = extension == "mov" || extension == "mp4";

    vcap_ = hdlvcap_->alloc();
    // When the muxer tags the rotation, the capture runs at orientation 0 and onVideoParams turns
    // the configured orientation into the tag.
    if (!vcap_ ||
        hdlvcap_->init(vcap_, muxr_rotate_ ? 0 : config_->orientation(), config_->fps()) < 0 ||
        hdlvcap_->set_frame_callback(vcap_, &TDRecorderWorker::onVideoFrame, this) < 0 ||
        (hdlvcap_->set_source_lost_callback &&
         hdlvcap_->set_source_lost_callback(vcap_, &TDRecorderWorker::onSourceLost, this) < 0) ||
        hdlvcap_->prepare(vcap_) < 0) {
        return false;
    }

    const int32_t captureWidth = hdlvcap_->width(vcap_);
    const int32_t captureHeight = hdlvcap_->height(vcap_);
    // Also keeps outputSize from dividing by a zero side.
    if (captureWidth <= 0 || captureHeight <= 0) {
        logLine("TDRecorderWorker: capture reports no picture size (%d x %d)", captureWidth,
                captureHeight);
        return false;
    }
    int32_t width = 0;
    int32_t height = 0;
    outputSize(captureWidth, captureHeight, config_->resolution(), &width, &height);

    venc_ = hdlvenc_->alloc();
    // The video stream is added later, in onVideoParams, once the encoder knows its parameter
    // sets.
    if (!venc_ || hdlvenc_->init(venc_, width, height, config_->videoBitrate()) < 0 ||
        hdlvenc_->set_params_callback(venc_, &TDRecorderWorker::onVideoParams, this) < 0 ||
        hdlvenc_->set_packet_callback(venc_, &TDRecorderWorker::onVideoPacket, this) < 0 ||
        hdlvenc_->start(venc_) < 0) {
        return false;
    }
    startVideoEncodeThread();
    return true;
}

bool TDRecorderWorker::startAudioEncodeThread() {
    // The serial queue runs the loop for the rest of the recording; the method always returns
    // true.
    aencdq_ = DispatchQueue::createSerial("TDRecorderWorkerAudioEncodeQueue");
    aencdq_->async([this] { audioEncodeLoop(); });
    return true;
}

bool TDRecorderWorker::startVideoEncodeThread() {
    vencdq_ = DispatchQueue::createSerial("TDRecorderWorkerVideoEncodeQueue");
    vencdq_->async([this] { videoEncodeLoop(); });
    return true;
}

void TDRecorderWorker::audioEncodeLoop() {
    void *data = nullptr;
    // Blocks for each record; the loop ends on null or on the end marker stop puts in, and flush
    // markers are skipped.
    HLQueueGet(pcmq_, &data, nullptr, nullptr, 1);
    while (data && data != HLQueueEndData) {
        if (data != HLQueueFlushData) {
            auto *pcm = static_cast<TDQueuedPCM *>(data);
            if (hdlaenc_->encode(aenc_, pcm->data, pcm->size, pcm->ptsUs) < 0) {
                logLine("TDRecorderWorker: audio encode failed (%d bytes at %lld us)", pcm->size,
                        static_cast<long long>(pcm->ptsUs));
                // Once a recording: the rest are counted in the line stop logs.
                if (audioFailed_++ == 0) {
                    reportError(kAudioEncodeFailed);
                }
            } else {
                ++audioEncoded_;
            }
        }
        HLQueueGet(pcmq_, &data, nullptr, nullptr, 1);
    }
    // Flushing lets the encoder hand its remaining packets to pktq_ before this loop's end marker,
    // which onReadPacket counts; the finish flag is what stop waits on.
    hdlaenc_->flush(aenc_);
    HLQueuePutEnd(pktq_);
    aenc_finish_ = 1;
}

void TDRecorderWorker::videoEncodeLoop() {
    void *data = nullptr;
    HLQueueGet(picq_, &data, nullptr, nullptr, 1);
    while (data && data != HLQueueEndData) {
        if (data != HLQueueFlushData) {
            auto *picture = static_cast<TDQueuedPicture *>(data);
            const int ret = hdlvenc_->encode(venc_, picture->picture, picture->ptsUs, 0);
            if (ret == AVERROR(EAGAIN)) {
                // The encoder is busy with earlier pictures: this one is dropped, the
                // recording is not at fault.
                ++videoDropped_;
            } else if (ret < 0) {
                logLine("TDRecorderWorker: video encode failed (picture %p at %lld us)",
                        static_cast<void *>(picture->picture.get()),
                        static_cast<long long>(picture->ptsUs));
                if (videoFailed_++ == 0) {
                    reportError(kVideoEncodeFailed);
                }
            } else {
                ++videoEncoded_;
            }
        }
        HLQueueGet(picq_, &data, nullptr, nullptr, 1);
    }
    // Same close as the audio loop: the encoder is shut down before the end marker goes into
    // pktq_, then the flag releases stop.
    hdlvenc_->shutdown(venc_);
    HLQueuePutEnd(pktq_);
    venc_finish_ = 1;
}

bool TDRecorderWorker::start() {
    // All three steps are tried even if one fails; working_ is true only when all succeeded.
    if (!valid_config_ || !prepared_) {
        return false;
    }
    bool ok = true;
    if (acap_ && hdlacap_->start(acap_) < 0) {
        ok = false;
    }
    if (vcap_ && hdlvcap_->start(vcap_) < 0) {
        ok = false;
    }
    if (!muxr_ || hdlmuxr_->resume(muxr_) < 0) {
        ok = false;
    }
    working_ = ok;
    return ok;
}

bool TDRecorderWorker::pause() {
    if (!valid_config_ || !prepared_) {
        return false;
    }
    bool ok = true;
    if (acap_ && hdlacap_->pause(acap_) < 0) {
        ok = false;
    }
    if (vcap_ && hdlvcap_->pause(vcap_) < 0) {
        ok = false;
    }
    if (!muxr_ || hdlmuxr_->pause(muxr_) < 0) {
        ok = false;
    }
    // A failed pause leaves working_ true, so isRecording still answers YES.
    working_ = !ok;
    return ok;
}

bool TDRecorderWorker::stop() {
    if (!valid_config_) {
        return true;
    }
    // Captures stop first so no new data arrives; the end markers then let each encode loop drain
    // its queue and exit.
    if (acap_) {
        hdlacap_->stop(acap_);
    }
    if (vcap_) {
        hdlvcap_->stop(vcap_);
    }
    if (pcmq_) {
        HLQueuePutEnd(pcmq_);
    }
    if (picq_) {
        HLQueuePutEnd(picq_);
    }
    // A muxer that cannot finish the output leaves its error in stopError_ rather than the error
    // block.
    if (muxr_ && hdlmuxr_->stop(muxr_) < 0) {
        logLine("TDRecorderWorker: the output could not be finished");
        stopError_ = Error::make(kWorkerDomain, kOutputUnfinished);
    }
    for (HLQueue *queue : {pcmq_, picq_, pktq_}) {
        if (queue) {
            HLQueueAbort(queue);
        }
    }
    // Also ends prepare's wait for video parameters if it is still running.
    abort_ = true;
    // Waits, polling every 20 ms, only for loops that were started, since an unstarted loop never
    // sets its flag.
    while ((aencdq_ && aenc_finish_ == 0) || (vencdq_ && venc_finish_ == 0)) {
        sleepMs(20);
    }
    logLine(
        "TDRecorderWorker: video %lld captured, %lld encoded, %lld dropped (writer full), %lld "
        "failed; audio %lld encoded, %lld failed",
        static_cast<long long>(videoCaptured_.load()), static_cast<long long>(videoEncoded_.load()),
        static_cast<long long>(videoDropped_.load()), static_cast<long long>(videoFailed_.load()),
        static_cast<long long>(audioEncoded_.load()), static_cast<long long>(audioFailed_.load()));

    if (muxr_) {
        hdlmuxr_->free(&muxr_);
    }
    if (acap_) {
        hdlacap_->free(&acap_);
    }
    if (aenc_) {
        hdlaenc_->free(&aenc_);
    }
    if (vcap_) {
        hdlvcap_->free(&vcap_);
    }
    if (venc_) {
        hdlvenc_->free(&venc_);
    }
    HLQueueDestroy(&pcmq_);
    HLQueueDestroy(&picq_);
    HLQueueDestroy(&pktq_);

    // Clearing the error block means nothing is reported after stop; clearing valid_config_ makes
    // later calls return early.
    aencdq_.reset();
    vencdq_.reset();
    {
        std::lock_guard lock(errorBlkMutex_);
        errorBlk_ = nullptr;
    }
    valid_config_ = false;
    return true;
}

bool TDRecorderWorker::isRecording() const {
    return valid_config_ && prepared_ && working_;
}

double TDRecorderWorker::currentDuration() const {
    // A capture's negative duration means it has none, so the next source is asked. Example: audio
    // -1 and video 3.2 gives 3.2; with no capture answering, the muxer's value is clamped to 0 or
    // more.
    if (!valid_config_ || !prepared_) {
        return 0;
    }
    if (acap_) {
        double seconds = hdlacap_->duration(acap_);
        if (seconds >= 0) {
            return seconds;
        }
    }
    if (vcap_) {
        double seconds = hdlvcap_->duration(vcap_);
        if (seconds >= 0) {
            return seconds;
        }
    }
    if (muxr_) {
        return std::max(hdlmuxr_->duration(muxr_), 0.0);
    }
    return 0;
}

int64_t TDRecorderWorker::sinceOrigin(int64_t stampUs) {
    int64_t origin = INT64_MIN;
    // The first stamp from either source becomes the origin and maps to 0. When two sources race,
    // the loser's compare writes the winner's stamp into origin, so it still measures from it.
    // Example: origin 5000000 us, a picture at 5040000 gives 40000, one at 4990000 gives -10000
    // and is dropped by its caller.
    if (pts_origin_.compare_exchange_strong(origin, stampUs)) {
        return 0;
    }
    return stampUs - origin;
}

void TDRecorderWorker::onSourceLost(void * /*ctx*/, void *opaque) {
    auto *self = static_cast<TDRecorderWorker *>(opaque);
    // Audio and video share this hook; the exchange lets one report through per recording.
    if (self->source_lost_reported_.exchange(true)) {
        return;
    }
    logLine("TDRecorderWorker: a source was lost; the recording keeps what came before");
    self->reportError(kSourceLost);
}

void TDRecorderWorker::onAudioData(void * /*ctx*/, const uint8_t *pcm, uint32_t size, int64_t ptsUs,
                                   void *opaque) {
    auto *self = static_cast<TDRecorderWorker *>(opaque);
    // A buffer that starts before the origin (a picture came first) belongs before the
    // recording; it is left out whole, as a cut one would overlap the next.
    const int64_t pts = self->sinceOrigin(ptsUs);
    if (pts < 0) {
        return;
    }
    TDQueuedPCM *record = TDQueuedPCMCreate(pcm, size, pts);
    if (!record) {
        return;
    }
    // The queue owns the record only once the put succeeds; otherwise it is freed here.
    if (HLQueuePut(self->pcmq_, record, 0, 1) < 0) {
        TDQueuedPCMFree(record);
    }
}

void TDRecorderWorker::onBeginInterruption(void * /*ctx*/, void * /*opaque*/) {
    logLine("Audio capture: begin interruption");
}

void TDRecorderWorker::onEndInterruption(void * /*ctx*/, void * /*opaque*/) {
    logLine("Audio capture: end interruption");
}

const AudioStreamBasicDescription *TDRecorderWorker::onInputFormat(void * /*encoderCtx*/,
                                                                   void *opaque) {
    auto *self = static_cast<TDRecorderWorker *>(opaque);
    // The encoder asks for its input format and is given the capture's current one.
    return self->hdlacap_->get_format(self->acap_);
}

void TDRecorderWorker::onVideoFrame(void * /*ctx*/, PixelBufferRef picture, int64_t ptsUs,
                                    void *opaque) {
    auto *self = static_cast<TDRecorderWorker *>(opaque);
    // Counts every grabbed picture, including those dropped below, for the line stop logs.
    ++self->videoCaptured_;
    // Grabbed before the first sound that set the origin: its place on the time line would be
    // negative.
    const int64_t pts = self->sinceOrigin(ptsUs);
    if (pts < 0) {
        return;
    }
    TDQueuedPicture *record = TDQueuedPictureCreate(std::move(picture), pts);
    if (!record) {
        return;
    }
    // As with audio, a record the queue refuses is freed here.
    if (HLQueuePut(self->picq_, record, 0, 1) < 0) {
        TDQueuedPictureFree(record);
    }
}

void TDRecorderWorker::queuePacket(AVPacket *packet, int streamIndex) {
    // A source without a muxer stream gets its packets dropped and unreferenced.
    if (streamIndex < 0) {
        av_packet_unref(packet);
        return;
    }
    TDQueuedPacket *record = TDQueuedPacketCreate(packet, streamIndex);
    if (!record) {
        av_packet_unref(packet);
        return;
    }
    // A refused record is freed here; otherwise onReadPacket hands its packet to the muxer.
    if (HLQueuePut(pktq_, record, static_cast<uint32_t>(record->packet->size), 1) < 0) {
        TDQueuedPacketFree(record);
    }
}

void TDRecorderWorker::onAudioPacket(void * /*encoderCtx*/, AVPacket *packet, void *opaque) {
    auto *self = static_cast<TDRecorderWorker *>(opaque);
    self->queuePacket(packet, self->aidx_);
}

void TDRecorderWorker::onVideoPacket(void * /*encoderCtx*/, AVPacket *packet, void *opaque) {
    auto *self = static_cast<TDRecorderWorker *>(opaque);
    self->queuePacket(packet, self->vidx_);
}

void TDRecorderWorker::onVideoParams(void * /*encoderCtx*/, int width, int height,
                                     const uint8_t *sps, int spsSize, const uint8_t *pps,
                                     int ppsSize, void *opaque) {
    auto *self = static_cast<TDRecorderWorker *>(opaque);
    // A rotation tag is written only when the capture leaves the pixels unrotated.
    const int rotation = self->muxr_rotate_ ? self->hdlvcap_->rotation_for_orientation(
                                                  self->vcap_, self->config_->orientation())
                                            : 0;
    self->vidx_ =
        self->hdlmuxr_->add_video_stream(self->muxr_, width, height, self->config_->videoBitrate(),
                                         rotation, sps, spsSize, pps, ppsSize);
    // Set only after vidx_ is assigned, the order prepare relies on when it checks vidx_ after its
    // wait.
    self->venc_data_parsed_ = true;
}

void TDRecorderWorker::onMuxerError(void * /*muxerCtx*/, int code, void *opaque) {
    auto *self = static_cast<TDRecorderWorker *>(opaque);
    // Only the first write failure is reported; its code is logged.
    if (!self->output_write_failed_.exchange(true)) {
        logLine("TDRecorderWorker: writing the output failed (%d)", code);
        self->reportError(kOutputWriteFailed);
    }
}

AVPacket *TDRecorderWorker::onReadPacket(void * /*muxerCtx*/, void *opaque) {
    auto *self = static_cast<TDRecorderWorker *>(opaque);
    for (;;) {
        void *data = nullptr;
        // A failed get or null data ends the muxer's input.
        if (HLQueueGet(self->pktq_, &data, nullptr, nullptr, 1) < 0 || !data) {
            return nullptr;
        }
        if (data == HLQueueEndData) {
            // Input ends only when every source's loop has sent its end marker. Example: with
            // microphone and screen, the first marker counts 1 and is skipped, the second counts 2
            // and ends it.
            if (++self->nb_end_data_ == self->sourceCount()) {
                return nullptr;
            }
            continue;
        }
        if (data == HLQueueFlushData) {
            continue;
        }
        return static_cast<TDQueuedPacket *>(data)->packet;
    }
}
