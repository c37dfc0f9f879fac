/*
 * Tests ObjectCache, a store of records and images kept by string key both in memory, under a cost
 * limit, and in a folder with one file per entry, under a size limit. Each test starts from a
 * fresh temporary folder and checks the files directly through small helpers. The tests cover
 * replacing, removing and kind mismatches; validators that a read has to match; reading back in a
 * new cache or another process; lazy image decoding; least-recently-used eviction in memory and on
 * disk; keys that look like paths; corrupt files that turn into misses and are deleted; and many
 * threads working on one cache at once.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

#include "media/VAssetExtraInfo.h"
#include "media/VAssetMetadata.h"
#include "platform/qt/library/ObjectCache.h"
#include "tests/qt/probe/ObjectCacheFixture.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

// A distinct playback position for each stored version lets a read show which version came back.
VAssetExtraInfo extraInfo(double position, bool played = true) {
    VAssetExtraInfo record;
    record.setIsPlayed(played);
    record.setPlaybackPosition(position);
    return record;
}

// In ARGB32 each pixel takes four bytes, so the default 10x10 image is 400 bytes; the memory-limit
// test works from that figure.
QImage solidImage(const QColor &color, int width = 10, int height = 10) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// The names of the files in the folder, entries and strays alike.
QStringList filesIn(const QString &folder) {
    // Hidden files are listed as well, so stray or dot-named entries are counted too; subfolders
    // are not.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The remove call comes before the && so that every file is attempted even after one fails; the
// result is false if any removal failed.
bool removeFilesIn(const QString &folder) {
    bool removed = true;
    for (const QString &name : filesIn(folder)) {
        removed = QFile::remove(folder + u'/' + name) && removed;
    }
    return removed;
}

// The sum of all file sizes, to compare against a cache's diskSize limit.
qint64 folderSize(const QString &folder) {
    qint64 size = 0;
    for (const QString &name : filesIn(folder)) {
        size += QFileInfo(folder + u'/' + name).size();
    }
    return size;
}

class ObjectCacheTest : public ::testing::Test {
protected:
    // Stop early if the temporary folder could not be created, since every test stores into it.
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }

    // The cache folder sits one level down, so that nothing may appear beside it.
    QString folder() const { return root_.filePath(QStringLiteral("objects")); }

    // QTemporaryDir deletes the folder and its contents when the fixture is destroyed, so no test
    // sees another test's files.
    QTemporaryDir root_;
};

TEST_F(ObjectCacheTest, SetGetRemoveAndRemoveAll) {
    ObjectCache cache(folder());
    const VAssetExtraInfo info = extraInfo(4.5);
    cache.setRecord(QStringLiteral("info"), &info);
    cache.setImage(QStringLiteral("picture"), objectcachefixture::thumbnail());

    auto found = cache.recordForKey<VAssetExtraInfo>(QStringLiteral("info"));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, info);
    EXPECT_EQ(cache.imageForKey(QStringLiteral("picture")), objectcachefixture::thumbnail());
    // One file on disk for each of the two entries.
    EXPECT_EQ(filesIn(folder()).size(), 2);

    // A record handed out is a copy: changing it leaves the entry as stored.
    found->setPlaybackPosition(99);
    EXPECT_EQ(cache.recordForKey<VAssetExtraInfo>(QStringLiteral("info"))->playbackPosition(), 4.5);

    // A second set replaces the entry, in memory and on disk.
    const VAssetExtraInfo later = extraInfo(8);
    cache.setRecord(QStringLiteral("info"), &later);
    EXPECT_EQ(*cache.recordForKey<VAssetExtraInfo>(QStringLiteral("info")), later);
    // A new cache on the same folder has nothing in memory, so this checks that the file itself
    // was replaced.
    EXPECT_EQ(*ObjectCache(folder()).recordForKey<VAssetExtraInfo>(QStringLiteral("info")), later);

    cache.removeObjectForKey(QStringLiteral("info"));
    EXPECT_FALSE(cache.recordForKey<VAssetExtraInfo>(QStringLiteral("info")));
    EXPECT_FALSE(ObjectCache(folder()).recordForKey<VAssetExtraInfo>(QStringLiteral("info")));
    // Removing one key leaves the other entries in place.
    EXPECT_FALSE(cache.imageForKey(QStringLiteral("picture")).isNull());
    // Removing a key that was never stored must simply do nothing.
    cache.removeObjectForKey(QStringLiteral("never stored"));

    cache.removeAllObjects();
    EXPECT_TRUE(cache.imageForKey(QStringLiteral("picture")).isNull());
    EXPECT_TRUE(filesIn(folder()).isEmpty());
}

// A null record pointer or a null image does not clear an existing entry, and an empty key is
// never stored or found.
TEST_F(ObjectCacheTest, AnAbsentObjectOrAnEmptyKeyStoresNothing) {
    ObjectCache cache(folder());
    const VAssetExtraInfo info = extraInfo(1);
    cache.setRecord(QStringLiteral("kept"), &info);
    cache.setImage(QStringLiteral("kept picture"), solidImage(Qt::red));

    cache.setRecord<VAssetExtraInfo>(QStringLiteral("kept"), nullptr);
    cache.setImage(QStringLiteral("kept picture"), QImage());
    cache.setRecord(QString(), &info);
    cache.setImage(QString(), solidImage(Qt::blue));

    EXPECT_EQ(*cache.recordForKey<VAssetExtraInfo>(QStringLiteral("kept")), info);
    EXPECT_FALSE(cache.imageForKey(QStringLiteral("kept picture")).isNull());
    EXPECT_FALSE(cache.recordForKey<VAssetExtraInfo>(QString()));
    EXPECT_TRUE(cache.imageForKey(QString()).isNull());
    // Only the two original entries were written.
    EXPECT_EQ(filesIn(folder()).size(), 2);
}

// Reading an entry as the wrong kind, record type or image, is a miss that must not delete it. The
// check runs both through the writer, which answers from memory, and through a fresh cache, which
// reads the file.
TEST_F(ObjectCacheTest, AnEntryOfAnotherKindIsAMissAndStaysStored) {
    ObjectCache cache(folder());
    const VAssetExtraInfo info = extraInfo(2);
    cache.setRecord(QStringLiteral("info"), &info);
    cache.setImage(QStringLiteral("picture"), solidImage(Qt::green));

    ObjectCache fresh(folder());
    for (ObjectCache *reader : {&cache, &fresh}) {
        EXPECT_FALSE(reader->recordForKey<VAssetMetadata>(QStringLiteral("info")));
        EXPECT_TRUE(reader->imageForKey(QStringLiteral("info")).isNull());
        EXPECT_FALSE(reader->recordForKey<VAssetExtraInfo>(QStringLiteral("picture")));
        EXPECT_TRUE(reader->recordForKey<VAssetExtraInfo>(QStringLiteral("info")));
        EXPECT_FALSE(reader->imageForKey(QStringLiteral("picture")).isNull());
    }
}

TEST_F(ObjectCacheTest, AReadNamingAValidatorFindsOnlyAnEntryStoredWithIt) {
    const VAssetExtraInfo info = extraInfo(5);
    // Percent signs and line breaks must not break the file's header.
    const QString odd = QStringLiteral("12:34\n%0A\u00e9");
    {
        ObjectCache writer(folder());
        writer.setRecord(QStringLiteral("info"), &info, QStringLiteral("v1"));
        // The validator includes a line break and percent signs, so a header that split or
        // unescaped it would store a different value.
        writer.setImage(QStringLiteral("picture"), solidImage(Qt::red), odd);
        writer.setRecord(QStringLiteral("plain"), &info);

        ObjectCache fresh(folder());
        for (ObjectCache *reader : {&writer, &fresh}) {
            EXPECT_TRUE(reader->recordForKey<VAssetExtraInfo>(QStringLiteral("info"),
                                                              QStringLiteral("v1")));
            EXPECT_FALSE(reader->recordForKey<VAssetExtraInfo>(QStringLiteral("info"),
                                                               QStringLiteral("v2")));
            EXPECT_TRUE(reader->recordForKey<VAssetExtraInfo>(QStringLiteral("info")));
            EXPECT_FALSE(reader->imageForKey(QStringLiteral("picture"), odd).isNull());
            EXPECT_TRUE(
                reader->imageForKey(QStringLiteral("picture"), QStringLiteral("12:34")).isNull());
            // A read that names no validator accepts an entry whatever validator it was stored
            // with.
            EXPECT_FALSE(reader->imageForKey(QStringLiteral("picture")).isNull());
            // Stored without one: no validator matches.
            EXPECT_FALSE(reader->recordForKey<VAssetExtraInfo>(QStringLiteral("plain"),
                                                               QStringLiteral("v1")));
            EXPECT_TRUE(reader->recordForKey<VAssetExtraInfo>(QStringLiteral("plain")));
        }
    }
    // The misses removed nothing.
    EXPECT_EQ(filesIn(folder()).size(), 3);

    // Storing again with a new validator replaces the entry.
    ObjectCache cache(folder());
    const VAssetExtraInfo later = extraInfo(6);
    // Storing again under the same key with v2 replaces the entry, so v1 no longer matches.
    cache.setRecord(QStringLiteral("info"), &later, QStringLiteral("v2"));
    EXPECT_FALSE(ObjectCache(folder()).recordForKey<VAssetExtraInfo>(QStringLiteral("info"),
                                                                     QStringLiteral("v1")));
    EXPECT_EQ(*ObjectCache(folder()).recordForKey<VAssetExtraInfo>(QStringLiteral("info"),
                                                                   QStringLiteral("v2")),
              later);
}

// mine still holds v1 in memory while the file now holds v2. A read asking for v2 must look on
// disk instead of stopping at the mismatch in memory, and afterwards v1 is a miss.
TEST_F(ObjectCacheTest, AnOlderEntryInMemoryGivesWayToANewerOneOnDisk) {
    ObjectCache mine(folder());
    mine.setImage(QStringLiteral("picture"), solidImage(Qt::red), QStringLiteral("v1"));
    // Another process stores the next version.
    ObjectCache(folder()).setImage(QStringLiteral("picture"), solidImage(Qt::blue),
                                   QStringLiteral("v2"));

    EXPECT_EQ(mine.imageForKey(QStringLiteral("picture"), QStringLiteral("v2")),
              solidImage(Qt::blue));
    EXPECT_TRUE(mine.imageForKey(QStringLiteral("picture"), QStringLiteral("v1")).isNull());
}

TEST_F(ObjectCacheTest, RecordsAndImagesComeBackFromDiskAsStored) {
    struct ImageCase {
        const char *name;
        QImage image;
    };
    // Grayscale, opaque RGB32, transparent ARGB and a one-pixel image check that each pixel format
    // comes back with the same pixels.
    QImage gray(7, 5, QImage::Format_Grayscale8);
    gray.fill(77);
    const std::vector<ImageCase> images = {
        {"with transparency", objectcachefixture::thumbnail()},
        {"opaque", solidImage(QColor(1, 2, 3), 300, 200).convertToFormat(QImage::Format_RGB32)},
        {"gray", gray},
        {"one pixel", solidImage(Qt::white, 1, 1)},
    };
    const VAssetMetadata metadata = objectcachefixture::metadata();
    // A default-built record with nothing set must also come back equal.
    const VAssetMetadata emptyMetadata;
    const VAssetExtraInfo info = extraInfo(3.25, false);
    {
        ObjectCache writer(folder());
        writer.setRecord(QStringLiteral("metadata"), &metadata);
        writer.setRecord(QStringLiteral("empty metadata"), &emptyMetadata);
        writer.setRecord(QStringLiteral("info"), &info);
        for (const ImageCase &c : images) {
            writer.setImage(QString::fromLatin1(c.name), c.image);
        }
    }

    ObjectCache reader(folder());
    const auto readMetadata = reader.recordForKey<VAssetMetadata>(QStringLiteral("metadata"));
    ASSERT_TRUE(readMetadata);
    EXPECT_EQ(*readMetadata, metadata);
    const auto readEmpty = reader.recordForKey<VAssetMetadata>(QStringLiteral("empty metadata"));
    ASSERT_TRUE(readEmpty);
    EXPECT_EQ(*readEmpty, emptyMetadata);
    const auto readInfo = reader.recordForKey<VAssetExtraInfo>(QStringLiteral("info"));
    ASSERT_TRUE(readInfo);
    EXPECT_EQ(*readInfo, info);
    for (const ImageCase &c : images) {
        SCOPED_TRACE(c.name);
        const QImage read = reader.imageForKey(QString::fromLatin1(c.name));
        ASSERT_FALSE(read.isNull());
        // The format read back may differ from the one stored, so both sides are converted to
        // ARGB32 before comparing.
        EXPECT_EQ(read.convertToFormat(QImage::Format_ARGB32),
                  c.image.convertToFormat(QImage::Format_ARGB32));
    }
}

TEST_F(ObjectCacheTest, AnImageFromDiskDecodesWhenFirstAskedFor) {
    const QImage picture = solidImage(QColor(10, 200, 30), 240, 180);
    {
        ObjectCache writer(folder());
        writer.setImage(QStringLiteral("picture"), picture);
        writer.setImage(QStringLiteral("cut-picture"), picture);
    }
    const QStringList names = filesIn(folder());
    ASSERT_EQ(names.size(), 2);
    // Cut one of them off where its pixels begin: its header still reads.
    for (const QString &name : names) {
        QFile file(folder() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray data = file.readAll();
        if (data.contains("\ncut-picture\n")) {
            // The file is cut two bytes past the start of the IDAT chunk type, after the PNG
            // header but with almost none of the pixel data left.
            ASSERT_TRUE(file.resize(data.indexOf("IDAT") + 6));
        }
    }

    ObjectCache reader(folder());
    // The size is known straight away, while the pixels are decoded only when image() is first
    // called.
    const auto lazy = reader.lazyImageForKey(QStringLiteral("picture"));
    ASSERT_TRUE(lazy);
    EXPECT_EQ(lazy->size(), QSize(240, 180));
    EXPECT_EQ(lazy->image().convertToFormat(QImage::Format_ARGB32),
              picture.convertToFormat(QImage::Format_ARGB32));
    // The same object comes back a second time: the lazy image itself is kept in memory, not a
    // fresh copy.
    EXPECT_EQ(reader.lazyImageForKey(QStringLiteral("picture")), lazy) << "kept in memory";

    // Found short without decoding it, and removed.
    EXPECT_FALSE(reader.lazyImageForKey(QStringLiteral("cut-picture")));
    EXPECT_EQ(filesIn(folder()).size(), 1);

    EXPECT_FALSE(LazyImage::withData(QByteArray("not an image")));
    EXPECT_FALSE(LazyImage::withImage(QImage()));

    // A PNG's size comes from its header; other formats still go through the image readers.
    QByteArray png;
    QBuffer pngBuffer(&png);
    pngBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&pngBuffer, "PNG"));
    QByteArray noWidth = png;
    // In a PNG the IHDR width takes bytes 16 to 19, after the 8-byte signature and the chunk's
    // length and type; a width of zero is rejected.
    noWidth[16] = noWidth[17] = noWidth[18] = noWidth[19] = '\0';
    EXPECT_FALSE(LazyImage::withData(noWidth));
    // Twenty bytes end inside the width, before the height, so the size cannot be read.
    EXPECT_FALSE(LazyImage::withData(png.left(20)));
    QByteArray huge = png;
    // Width and height are both replaced with values larger than the image readers accept, so the
    // data is rejected from its header alone.
    huge.replace(16, 8, QByteArray::fromHex("7fffffff7fffffff"));
    EXPECT_FALSE(LazyImage::withData(huge)) << "sides past what the readers take";
    QByteArray jpeg;
    QBuffer jpegBuffer(&jpeg);
    jpegBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&jpegBuffer, "JPEG"));
    // A JPEG has no PNG header to read, so its size comes from Qt's image readers, with the same
    // result.
    const auto fromJpeg = LazyImage::withData(jpeg);
    ASSERT_TRUE(fromJpeg);
    EXPECT_EQ(fromJpeg->size(), QSize(240, 180));
    EXPECT_EQ(fromJpeg->image().size(), QSize(240, 180));
}

TEST_F(ObjectCacheTest, ADiskHitIsPutBackIntoMemory) {
    {
        ObjectCache writer(folder());
        const VAssetExtraInfo info = extraInfo(6);
        writer.setRecord(QStringLiteral("info"), &info);
        writer.setImage(QStringLiteral("picture"), solidImage(Qt::cyan));
    }
    ObjectCache reader(folder());
    ASSERT_TRUE(reader.recordForKey<VAssetExtraInfo>(QStringLiteral("info")));
    ASSERT_FALSE(reader.imageForKey(QStringLiteral("picture")).isNull());

    // After the files are deleted, only memory can answer, which shows the earlier disk hits were
    // put back into memory.
    ASSERT_TRUE(removeFilesIn(folder()));
    EXPECT_EQ(*reader.recordForKey<VAssetExtraInfo>(QStringLiteral("info")), extraInfo(6));
    EXPECT_EQ(reader.imageForKey(QStringLiteral("picture")), solidImage(Qt::cyan));
    // A fresh cache, with nothing in memory, now misses.
    EXPECT_FALSE(ObjectCache(folder()).recordForKey<VAssetExtraInfo>(QStringLiteral("info")));
}

TEST_F(ObjectCacheTest, EntriesSurviveTheProcessBothWays) {
    // This process stores, a second one reads.
    {
        ObjectCache cache(folder());
        const VAssetMetadata record = objectcachefixture::metadata();
        cache.setRecord(objectcachefixture::kMetadataKey, &record);
        cache.setImage(objectcachefixture::kThumbnailKey, objectcachefixture::thumbnail());
    }
    QProcess reader;
    // The probe program reads or writes the fixture's entries in the given folder and exits with 0
    // on success; the test waits for it for at most 30 seconds.
    reader.start(QStringLiteral(PIVORA_OBJECT_CACHE_PROBE), {QStringLiteral("read"), folder()});
    ASSERT_TRUE(reader.waitForFinished(30000));
    // The probe's output and errors are printed only if it fails.
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardOutput().toStdString()
                                    << reader.readAllStandardError().toStdString();

    // A second process stores, this one reads.
    ObjectCache(folder()).removeAllObjects();
    QProcess writer;
    writer.start(QStringLiteral(PIVORA_OBJECT_CACHE_PROBE), {QStringLiteral("write"), folder()});
    ASSERT_TRUE(writer.waitForFinished(30000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    ObjectCache cache(folder());
    const auto record = cache.recordForKey<VAssetMetadata>(objectcachefixture::kMetadataKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, objectcachefixture::metadata());
    EXPECT_EQ(
        cache.imageForKey(objectcachefixture::kThumbnailKey).convertToFormat(QImage::Format_ARGB32),
        objectcachefixture::thumbnail());
}

// With a cost limit of 1000, a and b use 800. Reading a makes b the least recently used, so adding
// c (1200 in total) drops b. The 100x100 image costs 40000 on its own and never enters memory.
TEST_F(ObjectCacheTest, MemoryDropsItsLeastRecentlyUsedEntryBeyondItsCost) {
    // A 10 by 10 image costs 400 bytes: two fit, three do not.
    ObjectCache cache(folder(), {.memoryCost = 1000, .diskSize = 1 << 20});
    cache.setImage(QStringLiteral("a"), solidImage(Qt::red));
    cache.setImage(QStringLiteral("b"), solidImage(Qt::green));
    ASSERT_FALSE(cache.imageForKey(QStringLiteral("a")).isNull());
    cache.setImage(QStringLiteral("c"), solidImage(Qt::blue));
    // Larger than the whole limit: kept on disk only.
    cache.setImage(QStringLiteral("huge"), solidImage(Qt::black, 100, 100));

    // With the files gone only memory answers.
    ASSERT_TRUE(removeFilesIn(folder()));
    EXPECT_EQ(cache.imageForKey(QStringLiteral("a")), solidImage(Qt::red));
    EXPECT_EQ(cache.imageForKey(QStringLiteral("c")), solidImage(Qt::blue));
    EXPECT_TRUE(cache.imageForKey(QStringLiteral("b")).isNull());
    EXPECT_TRUE(cache.imageForKey(QStringLiteral("huge")).isNull());
}

TEST_F(ObjectCacheTest, DiskDropsItsLeastRecentlyUsedEntryBeyondItsSize) {
    const std::vector<std::pair<QString, QColor>> entries = {{QStringLiteral("a"), Qt::red},
                                                             {QStringLiteral("b"), Qt::green},
                                                             {QStringLiteral("c"), Qt::blue}};
    QTemporaryDir measure;
    ASSERT_TRUE(measure.isValid());
    {
        ObjectCache sizing(measure.path());
        for (const auto &[key, color] : entries) {
            sizing.setImage(key, solidImage(color));
        }
    }
    // Room for any two entries, not for three. Nothing is kept in memory, so every read is
    // a disk read.
    const ObjectCache::Limits limits{.memoryCost = 0, .diskSize = folderSize(measure.path()) - 1};

    ObjectCache cache(folder(), limits);
    cache.setImage(QStringLiteral("a"), solidImage(Qt::red));
    cache.setImage(QStringLiteral("b"), solidImage(Qt::green));
    ASSERT_FALSE(cache.imageForKey(QStringLiteral("a")).isNull());
    cache.setImage(QStringLiteral("c"), solidImage(Qt::blue));
    // Adding c goes over the limit, and b is the file dropped because the read of a just refreshed
    // a.
    EXPECT_EQ(filesIn(folder()).size(), 2);
    EXPECT_TRUE(cache.imageForKey(QStringLiteral("b")).isNull());
    EXPECT_FALSE(cache.imageForKey(QStringLiteral("a")).isNull());
    EXPECT_FALSE(cache.imageForKey(QStringLiteral("c")).isNull());
    // After the eviction the folder fits within the limit.
    EXPECT_LE(folderSize(folder()), limits.diskSize);
}

TEST_F(ObjectCacheTest, ALaterProcessEvictsByLastUseOnDisk) {
    {
        ObjectCache writer(folder());
        writer.setImage(QStringLiteral("a"), solidImage(Qt::red));
        writer.setImage(QStringLiteral("b"), solidImage(Qt::green));
        writer.setImage(QStringLiteral("c"), solidImage(Qt::blue));
    }
    // Written long ago, in the order a, b, c (known by the key in each file's header); then a
    // read makes a the most recently used.
    const QStringList names = filesIn(folder());
    ASSERT_EQ(names.size(), 3);
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const std::vector<std::pair<QString, int>> ages = {
        {QStringLiteral("a"), 30}, {QStringLiteral("b"), 20}, {QStringLiteral("c"), 10}};
    for (const QString &name : names) {
        QFile file(folder() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The first 64 bytes hold enough of the header to find the key, which sits in the line
        // before the image kind.
        const QByteArray head = file.read(64);
        int age = 0;
        for (const auto &[key, seconds] : ages) {
            if (head.contains("\n" + key.toUtf8() + "\nimage\n")) {
                age = seconds;
            }
        }
        ASSERT_NE(age, 0);
        // All three are dated about an hour back, with a the oldest and c the newest, before a's
        // read makes a the most recently used.
        ASSERT_TRUE(file.setFileTime(past.addSecs(-age), QFileDevice::FileModificationTime));
    }
    ASSERT_FALSE(ObjectCache(folder()).imageForKey(QStringLiteral("a")).isNull());

    const qint64 total = folderSize(folder());
    // A limit one byte below the folder's total means exactly one file has to go.
    ObjectCache later(folder(), {.memoryCost = 0, .diskSize = total - 1});
    // Reads leave the folder alone; it is measured, and trimmed, once the cache changes it.
    EXPECT_FALSE(later.imageForKey(QStringLiteral("c")).isNull());
    EXPECT_EQ(filesIn(folder()).size(), 3);
    // Removing a key that is not stored still counts as a change, so the cache measures the folder
    // and drops b, the least recently used.
    later.removeObjectForKey(QStringLiteral("not stored"));
    EXPECT_EQ(filesIn(folder()).size(), 2);
    EXPECT_TRUE(later.imageForKey(QStringLiteral("b")).isNull());
    EXPECT_FALSE(later.imageForKey(QStringLiteral("a")).isNull());
    EXPECT_FALSE(later.imageForKey(QStringLiteral("c")).isNull());
}

TEST_F(ObjectCacheTest, HostileKeysStayInsideTheFolder) {
    // The keys include parent references, separators, dot names, a key far longer than a file name
    // may be, two keys that differ only after an embedded NUL, line breaks that imitate the
    // header, percent escapes and non-ASCII text.
    const QString keys[] = {
        QStringLiteral("../x"),
        QStringLiteral("/"),
        QStringLiteral("../../../../etc/passwd"),
        QStringLiteral("a/b/c"),
        QStringLiteral("."),
        QStringLiteral(".."),
        QString(5000, u'k'),
        QString::fromUtf16(u"nul\0inside", 10),
        QString::fromUtf16(u"nul\0other", 9),
        QStringLiteral("line\nbreak\nimage\n"),
        QStringLiteral("%2F%00 and spaces"),
        QStringLiteral("ключ-键-🔑"),
    };
    ObjectCache cache(folder());
    double position = 1;
    for (const QString &key : keys) {
        const VAssetExtraInfo info = extraInfo(position++);
        cache.setRecord(key, &info);
    }
    // Nothing was created outside the cache folder: the root holds only that folder.
    EXPECT_EQ(QDir(root_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("objects")});
    // Each key got its own file, so no two keys map to the same file, not even the pair that
    // differs only after a NUL.
    EXPECT_EQ(filesIn(folder()).size(), std::size(keys));

    ObjectCache reader(folder());
    position = 1;
    for (const QString &key : keys) {
        SCOPED_TRACE(key.left(40).toStdString());
        const auto read = reader.recordForKey<VAssetExtraInfo>(key);
        ASSERT_TRUE(read);
        // Each key reads back the position stored under it, in the order they were written.
        EXPECT_EQ(read->playbackPosition(), position++);
    }
    for (const QString &key : keys) {
        reader.removeObjectForKey(key);
    }
    // Removing by key finds and deletes every one of these files.
    EXPECT_TRUE(filesIn(folder()).isEmpty());
}

TEST_F(ObjectCacheTest, ACorruptFileIsAMissAndIsRemoved) {
    struct Case {
        const char *name;
        bool image;
        // The file's new contents, made from what the cache wrote.
        std::function<QByteArray(const QByteArray &)> corrupt;
    };
    const std::vector<Case> cases = {
        {"empty", false, [](const QByteArray &) { return QByteArray(); }},
        {"garbage", false, [](const QByteArray &) { return QByteArray("\x01\xff\x00zz", 5); }},
        {"cut in the header", false, [](const QByteArray &d) { return d.left(20); }},
        {"another format", false,
         [](const QByteArray &d) {
             QByteArray other = d;
             // Changing the format version line makes the envelope unreadable.
             other.replace("PIVORA-OBJECT 2", "PIVORA-OBJECT 9");
             return other;
         }},
        {"another key", false,
         [](const QByteArray &d) {
             QByteArray other = d;
             // The header names a different key from the one being asked for.
             other.replace("\nthe-key\n", "\nthe-kez\n");
             return other;
         }},
        {"record text cut", false, [](const QByteArray &d) { return d.left(d.size() - 5); }},
        {"record text not JSON", false,
         [](const QByteArray &d) { return d.left(d.indexOf("{")) + "not json at all"; }},
        // Still a good envelope, but no entry of a cache with this limit is ever so large.
        {"grown past the disk limit", false,
         [](const QByteArray &d) { return d + QByteArray(5000, ' '); }},
        {"image cut", true, [](const QByteArray &d) { return d.left(d.size() - 30); }},
        {"image not PNG", true,
         [](const QByteArray &d) { return d.left(d.indexOf("image\n") + 6) + "GIF89a....."; }},
    };
    const QString key = QStringLiteral("the-key");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectCache writer(folder());
        // The folder is emptied before each case, so exactly one file exists to corrupt.
        writer.removeAllObjects();
        const VAssetMetadata record = objectcachefixture::metadata();
        if (c.image) {
            writer.setImage(key, objectcachefixture::thumbnail());
        } else {
            writer.setRecord(key, &record);
        }
        const QStringList names = filesIn(folder());
        ASSERT_EQ(names.size(), 1);
        QFile file(folder() + u'/' + names.first());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray corrupt = c.corrupt(file.readAll());
        file.close();
        // The file is reopened and truncated, so the corrupted bytes replace its whole contents.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(corrupt), corrupt.size());
        file.close();

        // The reader's 4096-byte disk limit is what makes the grown file count as corrupt; the
        // other cases would fail under any limit.
        ObjectCache reader(folder(), {.diskSize = 4096});
        if (c.image) {
            EXPECT_TRUE(reader.imageForKey(key).isNull());
        } else {
            EXPECT_FALSE(reader.recordForKey<VAssetMetadata>(key));
        }
        // Every kind of corruption ends with the file deleted, not left for later reads.
        EXPECT_TRUE(filesIn(folder()).isEmpty());
    }
}

// removeAllObjects empties the whole folder: entries written by another cache and a stray file the
// cache never wrote go too.
TEST_F(ObjectCacheTest, RemoveAllRemovesWhatOthersStored) {
    {
        ObjectCache other(folder());
        other.setImage(QStringLiteral("other's"), solidImage(Qt::yellow));
    }
    ASSERT_TRUE(QDir().mkpath(folder()));
    QFile stray(folder() + QStringLiteral("/left-over.tmp"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();

    ObjectCache cache(folder());
    cache.setImage(QStringLiteral("mine"), solidImage(Qt::gray));
    cache.removeAllObjects();
    EXPECT_TRUE(filesIn(folder()).isEmpty());
    EXPECT_TRUE(cache.imageForKey(QStringLiteral("other's")).isNull());
    EXPECT_TRUE(cache.imageForKey(QStringLiteral("mine")).isNull());
}

TEST_F(ObjectCacheTest, TheSharedInstanceLivesInTheUsersCacheFolderAndCanBeReplaced) {
    // The default folder must sit inside the test sandbox root, so the tests never write to the
    // real cache folder.
    EXPECT_TRUE(ObjectCache::defaultFolder().startsWith(qttest::sandboxRoot()));
    EXPECT_TRUE(ObjectCache::defaultFolder().endsWith(QStringLiteral("/pivora/objects")));
    EXPECT_EQ(ObjectCache::sharedInstance()->folder(), ObjectCache::defaultFolder());
    // Repeated calls return the same shared instance.
    EXPECT_EQ(ObjectCache::sharedInstance(), ObjectCache::sharedInstance());

    {
        // While replaced is in scope, the shared instance is the cache on the test's folder; when
        // it ends, the default instance comes back.
        qttest::ScopedService<ObjectCache, ObjectCache> replaced(
            std::make_shared<ObjectCache>(folder()));
        EXPECT_EQ(ObjectCache::sharedInstance(), replaced.get());
    }
    EXPECT_EQ(ObjectCache::sharedInstance()->folder(), ObjectCache::defaultFolder());
}

TEST_F(ObjectCacheTest, ManyThreadsWriteReadAndRemoveAtOnce) {
    // Small limits, so that eviction runs all the time as well.
    ObjectCache cache(folder(), {.memoryCost = 3000, .diskSize = 6000});
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    constexpr int kKeys = 12;
    std::atomic<int> wrongValues{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Keys and operations are spread across threads. For t = 3 and round 5, k = 38 mod
                // 12 = 2 and operation 8 mod 6 = 2, so that thread stores the image for key 2.
                const int k = (round * 7 + t) % kKeys;
                const QString key = QStringLiteral("key %1").arg(k);
                switch ((round + t) % 6) {
                    case 0:
                    case 1: {
                        // Each value is derived from its key's number, so any hit that holds a
                        // different number was mixed up between keys.
                        const VAssetExtraInfo info = extraInfo(k);
                        cache.setRecord(key, &info);
                        break;
                    }
                    case 2:
                        cache.setImage(key + QStringLiteral(" picture"),
                                       solidImage(QColor(k, k, k), 4, 4));
                        break;
                    case 3:
                        if (const auto read = cache.recordForKey<VAssetExtraInfo>(key);
                            read && read->playbackPosition() != k) {
                            ++wrongValues;
                        }
                        break;
                    case 4:
                        if (const QImage read = cache.imageForKey(key + QStringLiteral(" picture"));
                            !read.isNull() && read.pixelColor(0, 0) != QColor(k, k, k)) {
                            ++wrongValues;
                        }
                        break;
                    default:
                        // Operation 5 empties the whole cache when round mod 50 is 5, for example
                        // thread 0 in round 5; otherwise it removes a single key.
                        if (round % 50 == 5) {
                            cache.removeAllObjects();
                        } else {
                            cache.removeObjectForKey(key);
                        }
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrongValues.load(), 0);
    // The disk limit still holds after all the concurrent writes and evictions.
    EXPECT_LE(folderSize(folder()), 6000);

    // What the threads left is readable by a fresh cache.
    const VAssetExtraInfo last = extraInfo(3);
    cache.setRecord(QStringLiteral("key 3"), &last);
    // A fresh cache can read a new entry, which shows that the folder is still in a usable state
    // after the threads.
    EXPECT_EQ(*ObjectCache(folder()).recordForKey<VAssetExtraInfo>(QStringLiteral("key 3")), last);
}

}  // namespace
