#pragma once

// The object layer of the media extractor: opens a local media file when made, keeps its
// description split into dictionaries by kind, and decodes pictures of its first video stream.
//
// An extractor holds the process-wide FFmpeg lock from its making until its last reference goes
// (on whichever thread drops it), so a thread must not make a second one while it keeps one.
// The properties may be read from any thread; extractImageAtTime is for one thread at a time.

#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "media/MEMeta.h"

struct MediaExtractor;

using MEMetaDictionary = QMap<QString, QString>;

class MEExtractor {
public:
    // An extractor with its dictionaries filled; empty when the input can't be opened or
    // described.
    static std::shared_ptr<MEExtractor> initWithURL(const QUrl &url);
    ~MEExtractor();
    MEExtractor(const MEExtractor &) = delete;
    MEExtractor &operator=(const MEExtractor &) = delete;

    // The picture at that time (seconds; negative or past the end: a third of the duration);
    // a null image when there is none.
    QImage extractImageAtTime(double seconds);

    QUrl url() const;
    void setUrl(const QUrl &url);
    // The container, then streams that are neither video, audio nor subtitle.
    QList<MEMetaDictionary> decrpMetas() const;
    void setDecrpMetas(const QList<MEMetaDictionary> &metas);
    QList<MEMetaDictionary> videoMetas() const;
    void setVideoMetas(const QList<MEMetaDictionary> &metas);
    QList<MEMetaDictionary> audioMetas() const;
    void setAudioMetas(const QList<MEMetaDictionary> &metas);
    QList<MEMetaDictionary> subtlMetas() const;
    void setSubtlMetas(const QList<MEMetaDictionary> &metas);

    // The first dictionary of each list; none when the list is empty.
    std::optional<MEMetaDictionary> firstDecrpMetas() const;
    std::optional<MEMetaDictionary> firstVideoMetas() const;
    std::optional<MEMetaDictionary> firstAudioMetas() const;
    std::optional<MEMetaDictionary> firstSubtlMetas() const;

    // Opens url() and fills the dictionaries; false when that fails.
    bool setupExtractor();
    // One dictionary per entry of that type, in order; an entry whose text is not valid UTF-8
    // gives an empty one.
    QList<MEMetaDictionary> setupMetaForType(int32_t type, const MEMeta *metas, int32_t count);

private:
    MEExtractor() = default;

    MediaExtractor *ex_ = nullptr;
    bool opened_ = false;
    mutable std::mutex mutex_;  // guards the properties below
    QUrl url_;
    QList<MEMetaDictionary> decrpMetas_;
    QList<MEMetaDictionary> videoMetas_;
    QList<MEMetaDictionary> audioMetas_;
    QList<MEMetaDictionary> subtlMetas_;
};
