#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Url.h"

// What one recording captures and where it goes. Setters store values unchanged; a recorder
// judges the whole when it is made. The recorder shares this object with its worker and
// reads it when it prepares, so it is not changed after the recorder is made.
class TDRecorderConfigure {
public:
    // The URL unchanged and every other value at its default; a file URL records at 720 and
    // 8000000 bit/s, any other (a live stream) at 360 and 1000000 bit/s.
    static std::shared_ptr<TDRecorderConfigure> defaultConfigureForRecordScreenVoiceWithOutputUrl(
        const std::optional<Url> &outputUrl);

    TDRecorderConfigure() = default;
    ~TDRecorderConfigure();
    TDRecorderConfigure(const TDRecorderConfigure &) = delete;
    TDRecorderConfigure &operator=(const TDRecorderConfigure &) = delete;

    const std::optional<Url> &outputUrl() const { return outputUrl_; }
    void setOutputUrl(std::optional<Url> value) { outputUrl_ = std::move(value); }
    // An open, writable descriptor of the output file, or -1: a file output is then written
    // through it and its path is never opened again. The configuration owns it and closes it.
    int outputDescriptor() const { return outputDescriptor_; }
    void setOutputDescriptor(int fd);
    // Extra header lines for the output's I/O layer (HTTP outputs); none when empty.
    const std::optional<std::string> &headers() const { return headers_; }
    void setHeaders(std::optional<std::string> value) { headers_ = std::move(value); }
    // Carried for the caller; the engine never reads it.
    bool isBroadcast() const { return isBroadcast_; }
    void setIsBroadcast(bool value) { isBroadcast_ = value; }
    // 0 no sound, 1 the microphone.
    int32_t audioSource() const { return audioSource_; }
    void setAudioSource(int32_t value) { audioSource_ = value; }
    // 1 PCM, 2 AAC, 3 MP3.
    int32_t audioCodecId() const { return audioCodecId_; }
    void setAudioCodecId(int32_t value) { audioCodecId_ = value; }
    int32_t audioBitrate() const { return audioBitrate_; }
    void setAudioBitrate(int32_t value) { audioBitrate_ = value; }
    int32_t channels() const { return channels_; }
    void setChannels(int32_t value) { channels_ = value; }
    int32_t sampleRate() const { return sampleRate_; }
    void setSampleRate(int32_t value) { sampleRate_ = value; }
    // 0 no picture, 1 the screen.
    int32_t videoSource() const { return videoSource_; }
    void setVideoSource(int32_t value) { videoSource_ = value; }
    // 0 as the screen stands, 1 to 4 the screen grabber's orientation codes.
    int32_t orientation() const { return orientation_; }
    void setOrientation(int32_t value) { orientation_ = value; }
    // Requested short side of the picture in pixels.
    int32_t resolution() const { return resolution_; }
    void setResolution(int32_t value) { resolution_ = value; }
    double fps() const { return fps_; }
    void setFps(double value) { fps_ = value; }
    int32_t videoBitrate() const { return videoBitrate_; }
    void setVideoBitrate(int32_t value) { videoBitrate_ = value; }

private:
    std::optional<Url> outputUrl_;
    int outputDescriptor_ = -1;
    std::optional<std::string> headers_;
    bool isBroadcast_ = false;
    int32_t audioSource_ = 0;
    int32_t audioCodecId_ = 0;
    int32_t audioBitrate_ = 0;
    int32_t channels_ = 0;
    int32_t sampleRate_ = 0;
    int32_t videoSource_ = 0;
    int32_t orientation_ = 0;
    int32_t resolution_ = 0;
    double fps_ = 0;
    int32_t videoBitrate_ = 0;
};
