/*
 * Holds four pieces of per-item user state, three flags and a position, which start as false and
 * 0. Each field has a plain getter and setter and is also a Q_PROPERTY over the same member, so
 * both routes read and write one value.
 */
#pragma once

#include "media/VJSONModel.h"

// The per-item user state. Nothing in this system changes it after it is made; it travels only
// as stored.
class VAssetExtraInfo : public VJSONModel {
    Q_GADGET
    PIVORA_JSON_MODEL(VAssetExtraInfo)
    Q_PROPERTY(bool isImported MEMBER isImported_)
    Q_PROPERTY(bool isConverted MEMBER isConverted_)
    Q_PROPERTY(bool isPlayed MEMBER isPlayed_)
    Q_PROPERTY(double playbackPosition MEMBER playbackPosition_)

public:
    VAssetExtraInfo() = default;
    ~VAssetExtraInfo() override;
    // Defaulted equality compares the base part and then all four fields.
    bool operator==(const VAssetExtraInfo &) const = default;

    bool isImported() const { return isImported_; }
    void setIsImported(bool isImported) { isImported_ = isImported; }
    bool isConverted() const { return isConverted_; }
    void setIsConverted(bool isConverted) { isConverted_ = isConverted; }
    bool isPlayed() const { return isPlayed_; }
    void setIsPlayed(bool isPlayed) { isPlayed_ = isPlayed; }
    // Seconds.
    double playbackPosition() const { return playbackPosition_; }
    void setPlaybackPosition(double playbackPosition) { playbackPosition_ = playbackPosition; }

private:
    bool isImported_ = false;
    bool isConverted_ = false;
    bool isPlayed_ = false;
    double playbackPosition_ = 0;
};
