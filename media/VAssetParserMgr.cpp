#include "media/VAssetParserMgr.h"

std::shared_ptr<VAssetParserMgr> VAssetParserMgr::def() {
    static const auto parser = std::make_shared<VAssetParserMgr>();
    return parser;
}

std::shared_ptr<VAssetMetadata> VAssetParserMgr::parseMetaDataByIdentifier(
    const QString &identifier) {
    auto metadata = std::make_shared<VAssetMetadata>();
    if (identifier.contains(QStringLiteral("://"))) {
        const QUrl url(identifier);
        if (url.isValid()) {
            metadata->setUrl(url);
            metadata->setName(url.fileName());
        }
    }
    return metadata;
}

QImage VAssetParserMgr::parseThumbnailWithSize(const QSizeF &, const QString &) {
    return {};
}
