/*
 * Adds a video track's frame size, frame rate and rotation to the common track fields. Each field
 * is a Q_PROPERTY bound directly to its member and defaults to zero.
 */
#pragma once

#include "media/VAssetTrack.h"

class VAssetVideoTrack : public VAssetTrack {
    Q_GADGET
    PIVORA_JSON_MODEL(VAssetVideoTrack)
    Q_PROPERTY(int width MEMBER width_)
    Q_PROPERTY(int height MEMBER height_)
    Q_PROPERTY(double fps MEMBER fps_)
    Q_PROPERTY(double rotation MEMBER rotation_)

public:
    VAssetVideoTrack() = default;
    ~VAssetVideoTrack() override;
    // The defaulted comparison also compares the inherited track fields, because the base declares
    // its own defaulted operator==.
    bool operator==(const VAssetVideoTrack &) const = default;

    // Pixels.
    int width() const { return width_; }
    void setWidth(int width) { width_ = width; }
    int height() const { return height_; }
    void setHeight(int height) { height_ = height; }
    // Frames per second.
    double fps() const { return fps_; }
    void setFps(double fps) { fps_ = fps; }
    // Degrees.
    double rotation() const { return rotation_; }
    void setRotation(double rotation) { rotation_ = rotation; }

private:
    int width_ = 0;
    int height_ = 0;
    double fps_ = 0;
    double rotation_ = 0;
};
