// The second process of the object cache tests: stores the fixture's entries in a cache folder,
// or reads them back and says whether they are the fixture's.
//   pivora-object-cache-probe write|read FOLDER
#include <QCoreApplication>

#include <cstdio>

#include "platform/qt/library/ObjectCache.h"
#include "tests/qt/probe/ObjectCacheFixture.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: pivora-object-cache-probe write|read FOLDER\n");
        return 2;
    }
    ObjectCache cache(arguments.at(2));
    if (arguments.at(1) == QStringLiteral("write")) {
        const VAssetMetadata record = objectcachefixture::metadata();
        cache.setRecord(objectcachefixture::kMetadataKey, &record);
        cache.setImage(objectcachefixture::kThumbnailKey, objectcachefixture::thumbnail());
        return 0;
    }
    const auto record = cache.recordForKey<VAssetMetadata>(objectcachefixture::kMetadataKey);
    const QImage image = cache.imageForKey(objectcachefixture::kThumbnailKey);
    const bool sameRecord = record && *record == objectcachefixture::metadata();
    const bool sameImage = !image.isNull() && image.convertToFormat(QImage::Format_ARGB32) ==
                                                  objectcachefixture::thumbnail();
    std::printf("record %s, image %s\n", sameRecord ? "same" : "different",
                sameImage ? "same" : "different");
    return sameRecord && sameImage ? 0 : 1;
}
