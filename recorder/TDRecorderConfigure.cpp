/*
 * Builds the default screen-and-microphone configuration and owns the output descriptor: a stored
 * descriptor is closed when a different one replaces it or when the configuration is freed.
 */
#include "recorder/TDRecorderConfigure.h"

#include <unistd.h>

#include "platform/foundation/Log.h"
#include "recorder/TDAudioEncoder.h"

std::shared_ptr<TDRecorderConfigure>
TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(
    const std::optional<Url> &outputUrl) {
    auto config = std::make_shared<TDRecorderConfigure>();
    // A missing URL counts as not a file, so it gets the live-stream values below.
    bool isFile = outputUrl && outputUrl->isFileURL();
    config->outputUrl_ = outputUrl;
    config->headers_ = std::nullopt;
    config->isBroadcast_ = false;
    config->audioSource_ = 1;
    config->audioCodecId_ = TDAudioCodecAAC;
    config->audioBitrate_ = 64000;
    config->channels_ = 2;
    config->sampleRate_ = 44100;
    config->videoSource_ = 1;
    config->orientation_ = 0;
    // Example: a file URL gets 720 and 8000000 bit/s; a stream URL or no URL gets 360 and 1000000.
    config->resolution_ = isFile ? 720 : 360;
    config->fps_ = 30.0;
    config->videoBitrate_ = isFile ? 8000000 : 1000000;
    return config;
}

void TDRecorderConfigure::setOutputDescriptor(int fd) {
    // Setting the same descriptor again keeps it open; -1 closes the held one and stores nothing
    // new.
    if (outputDescriptor_ >= 0 && outputDescriptor_ != fd) {
        close(outputDescriptor_);
    }
    outputDescriptor_ = fd;
}

TDRecorderConfigure::~TDRecorderConfigure() {
    // Goes through the setter so a held descriptor is closed exactly as a replacement would close
    // it.
    setOutputDescriptor(-1);
    logLine("TDRecorderConfigure DEALLOC!");
}
