#pragma once

#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "backend/BRJSONModel.h"

// A file the backend offers for download.
class BRDownload : public BRJSONModel {
    Q_GADGET
    BR_JSON_MODEL(BRDownload)
    Q_PROPERTY(std::optional<QUrl> url MEMBER url_)
    Q_PROPERTY(std::optional<QString> name MEMBER name_)

public:
    BRDownload() = default;
    ~BRDownload() override;
    bool operator==(const BRDownload &) const = default;

    // A new record of this record's own class (a subclass stays that subclass) with the URL
    // and the name; this record is left as it is.
    std::shared_ptr<BRDownload> initWithUrl(const QUrl &url, const QString &name) const;

    const std::optional<QUrl> &url() const { return url_; }
    void setUrl(std::optional<QUrl> url) { url_ = std::move(url); }
    const std::optional<QString> &name() const { return name_; }
    void setName(std::optional<QString> name) { name_ = std::move(name); }

private:
    std::optional<QUrl> url_;
    std::optional<QString> name_;
};
