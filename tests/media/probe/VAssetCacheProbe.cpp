// The second process of the asset tests: loads one asset from a cache folder and says what it
// found and whether the metadata came at once (from the cache, without a parse).
//   pivora-asset-cache-probe CACHE_FOLDER BUNDLE_FOLDER IDENTIFIER
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "media/VAsset.h"
#include "platform/qt/core/Bundle.h"
#include "platform/qt/core/QtMainQueue.h"
#include "platform/qt/library/ObjectCache.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: pivora-asset-cache-probe CACHE_FOLDER BUNDLE_FOLDER ID\n");
        return 2;
    }
    bindMainQueueToQt();
    ObjectCache::setCurrent(std::make_shared<ObjectCache>(arguments.at(1)));
    Bundle::setMain(std::make_shared<const Bundle>(arguments.at(2)));

    const auto asset = VAsset::assetWithId(arguments.at(3));
    int pending = 2;
    const auto done = [&] {
        if (--pending == 0) {
            app.quit();
        }
    };
    asset->parseMetadataComplete(done);
    const bool atOnce = asset->metadata() != nullptr;
    asset->parseThumbnailWithSize(QSizeF(10, 10), done);
    asset->loadExtraInfo();
    QTimer::singleShot(30000, &app, [&] { app.exit(3); });
    if (const int code = app.exec(); code != 0) {
        std::fprintf(stderr, "the loads did not call back\n");
        return code;
    }

    const auto metadata = asset->metadata();
    const QImage thumbnail = asset->thumbnail();
    const auto info = asset->extraInfo();
    std::printf("at once %s, duration %g, title %s, thumbnail %dx%d, position %g\n",
                atOnce ? "yes" : "no", metadata ? metadata->duration() : -1,
                metadata ? qPrintable(metadata->title().value_or(QStringLiteral("none"))) : "none",
                thumbnail.width(), thumbnail.height(), info ? info->playbackPosition() : -1);
    return 0;
}
