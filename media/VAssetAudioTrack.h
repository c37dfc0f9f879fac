/*
 * An audio track record that adds a sample rate and a channel count to the track base and exposes
 * both as gadget properties.
 */
#pragma once

#include "media/VAssetTrack.h"

class VAssetAudioTrack : public VAssetTrack {
    Q_GADGET
    PIVORA_JSON_MODEL(VAssetAudioTrack)
    Q_PROPERTY(quint64 sampleRate MEMBER sampleRate_)
    Q_PROPERTY(int channels MEMBER channels_)

public:
    VAssetAudioTrack() = default;
    ~VAssetAudioTrack() override;
    // The defaulted equality compares the VAssetTrack base first, then the sample rate and the
    // channel count.
    bool operator==(const VAssetAudioTrack &) const = default;

    // Hz.
    quint64 sampleRate() const { return sampleRate_; }
    void setSampleRate(quint64 sampleRate) { sampleRate_ = sampleRate; }
    int channels() const { return channels_; }
    void setChannels(int channels) { channels_ = channels; }

private:
    // Both start at zero until set.
    quint64 sampleRate_ = 0;
    int channels_ = 0;
};
