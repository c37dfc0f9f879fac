#pragma once

#include <QString>
#include <optional>

#include "media/VJSONModel.h"

// What the two kinds of track have in common.
class VAssetTrack : public VJSONModel {
    Q_GADGET
    PIVORA_JSON_MODEL(VAssetTrack)
    Q_PROPERTY(std::optional<QString> codecName MEMBER codecName_)
    Q_PROPERTY(int codecId MEMBER codecId_)
    Q_PROPERTY(quint64 bitrate MEMBER bitrate_)
    Q_PROPERTY(quint64 size MEMBER size_)

public:
    VAssetTrack() = default;
    ~VAssetTrack() override;
    bool operator==(const VAssetTrack &) const = default;

    // FFmpeg's name of the codec.
    const std::optional<QString> &codecName() const { return codecName_; }
    void setCodecName(std::optional<QString> codecName) { codecName_ = std::move(codecName); }
    // FFmpeg's codec id; 0 when the codec has none.
    int codecId() const { return codecId_; }
    void setCodecId(int codecId) { codecId_ = codecId; }
    // Bits per second.
    quint64 bitrate() const { return bitrate_; }
    void setBitrate(quint64 bitrate) { bitrate_ = bitrate; }
    // Bytes of sample data.
    quint64 size() const { return size_; }
    void setSize(quint64 size) { size_ = size; }

private:
    std::optional<QString> codecName_;
    int codecId_ = 0;
    quint64 bitrate_ = 0;
    quint64 size_ = 0;
};
