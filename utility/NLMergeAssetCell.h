#pragma once

#include <QSizeF>
#include <QString>
#include <QUrl>

#include <memory>

// One input of the two-source merge: the media file or library URL, the media type of the
// track to take from it ("vide" or "soun"), and the part to use in seconds (width = start,
// height = end). A plain value holder, used on one thread.
class NLMergeAssetCell {
public:
    static std::shared_ptr<NLMergeAssetCell> initWithUrl(const QUrl &url, const QString &type,
                                                         const QSizeF &range);

    const QUrl &url() const { return url_; }
    void setUrl(const QUrl &url) { url_ = url; }
    const QString &type() const { return type_; }
    void setType(const QString &type) { type_ = type; }
    const QSizeF &range() const { return range_; }
    void setRange(const QSizeF &range) { range_ = range; }

private:
    QUrl url_;
    QString type_;
    QSizeF range_;
};
