#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "media/VAssetAudioTrack.h"
#include "media/VAssetVideoTrack.h"
#include "media/VJSONModel.h"

// The facts of one media item, as the parser finds them.
class VAssetMetadata : public VJSONModel {
    Q_GADGET
    PIVORA_JSON_MODEL(VAssetMetadata)
    Q_PROPERTY(std::optional<QUrl> url MEMBER url_)
    Q_PROPERTY(std::optional<qint64> persistentId MEMBER persistentId_)
    Q_PROPERTY(std::optional<QString> name MEMBER name_)
    Q_PROPERTY(std::optional<QString> title MEMBER title_)
    Q_PROPERTY(std::optional<QString> extension MEMBER extension_)
    Q_PROPERTY(std::optional<QDateTime> createAt MEMBER createAt_)
    Q_PROPERTY(quint64 bitrate MEMBER bitrate_)
    Q_PROPERTY(quint64 size MEMBER size_)
    Q_PROPERTY(double startPosition MEMBER startPosition_)
    Q_PROPERTY(double duration MEMBER duration_)
    Q_PROPERTY(std::optional<QList<VAssetVideoTrack>> videoTracks MEMBER videoTracks_)
    Q_PROPERTY(std::optional<QList<VAssetAudioTrack>> audioTracks MEMBER audioTracks_)

public:
    VAssetMetadata() = default;
    ~VAssetMetadata() override;
    bool operator==(const VAssetMetadata &) const = default;

    // The item's URL: a file, or an asset of the photo or music library.
    const std::optional<QUrl> &url() const { return url_; }
    void setUrl(std::optional<QUrl> url) { url_ = std::move(url); }
    // The music library's persistent id; absent for other items.
    std::optional<qint64> persistentId() const { return persistentId_; }
    void setPersistentId(std::optional<qint64> persistentId) { persistentId_ = persistentId; }
    // Display name.
    const std::optional<QString> &name() const { return name_; }
    void setName(std::optional<QString> name) { name_ = std::move(name); }
    // The title in the file's own metadata or the music library.
    const std::optional<QString> &title() const { return title_; }
    void setTitle(std::optional<QString> title) { title_ = std::move(title); }
    // Lower-case file extension.
    const std::optional<QString> &extension() const { return extension_; }
    void setExtension(std::optional<QString> extension) { extension_ = std::move(extension); }
    // The file's creation date.
    const std::optional<QDateTime> &createAt() const { return createAt_; }
    void setCreateAt(std::optional<QDateTime> createAt) { createAt_ = std::move(createAt); }
    // Bits per second, whole item.
    quint64 bitrate() const { return bitrate_; }
    void setBitrate(quint64 bitrate) { bitrate_ = bitrate; }
    // Bytes.
    quint64 size() const { return size_; }
    void setSize(quint64 size) { size_ = size; }
    // Seconds.
    double startPosition() const { return startPosition_; }
    void setStartPosition(double startPosition) { startPosition_ = startPosition; }
    double duration() const { return duration_; }
    void setDuration(double duration) { duration_ = duration; }
    // In the order the source lists them.
    const std::optional<QList<VAssetVideoTrack>> &videoTracks() const { return videoTracks_; }
    void setVideoTracks(std::optional<QList<VAssetVideoTrack>> videoTracks) {
        videoTracks_ = std::move(videoTracks);
    }
    const std::optional<QList<VAssetAudioTrack>> &audioTracks() const { return audioTracks_; }
    void setAudioTracks(std::optional<QList<VAssetAudioTrack>> audioTracks) {
        audioTracks_ = std::move(audioTracks);
    }

    // The first track of its list; none when the list is empty or absent.
    std::optional<VAssetVideoTrack> firstVideoTrack() const;
    std::optional<VAssetAudioTrack> firstAudioTrack() const;

private:
    std::optional<QUrl> url_;
    std::optional<qint64> persistentId_;
    std::optional<QString> name_;
    std::optional<QString> title_;
    std::optional<QString> extension_;
    std::optional<QDateTime> createAt_;
    quint64 bitrate_ = 0;
    quint64 size_ = 0;
    double startPosition_ = 0;
    double duration_ = 0;
    std::optional<QList<VAssetVideoTrack>> videoTracks_;
    std::optional<QList<VAssetAudioTrack>> audioTracks_;
};
