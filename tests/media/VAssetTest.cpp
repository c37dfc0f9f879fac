/*
 * Tests how VAsset derives its cache keys, decides whether a stored record stands for it, and
 * loads metadata and thumbnails either from ObjectCache or through the parser, with each callback
 * run on the main thread. SetUp builds a temporary root holding a bundle folder with an
 * Info.plist, a movies folder and a cache folder, and installs a Bundle and an ObjectCache as the
 * process-wide instances; TearDown removes them. storedMovie plants a record titled "stored" and a
 * red 24×16 thumbnail under the file's stamp, so that a test can tell a cache hit from a parse.
 * Each load is awaited with qttest::waitUntil and then processEvents. Two tests start a separate
 * probe program that reads the same cache folder.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "media/VAsset.h"
#include "platform/qt/core/Bundle.h"
#include "platform/qt/library/ObjectCache.h"
#include "tests/media/VAssetTestSupport.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/support/MediaFixtures.h"

namespace {

using assettest::fileIdentifier;
using assettest::fileStamp;

// The expected keys are rebuilt from the MD5 of the UTF-8 bytes, written as lowercase hex by
// QByteArray::toHex.
QString md5Hex(const QString &text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// A filled ARGB32 image of a given colour and size compares equal to another made the same way, so
// a thumbnail can be matched exactly against what was stored.
QImage solidImage(const QColor &color, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// How often a load called back, and whether always on the main thread.
struct Calls {
    // Incremented once per callback, so a callback that runs twice shows up as a count above the
    // number expected.
    int count = 0;
    // Latches to true once any callback runs off the main thread and is never reset.
    bool offMain = false;
};

// What the second process printed, and whether it ended well. Started with posix_spawn rather
// than a fork of this many-threaded process, which the thread sanitizer cannot follow.
struct ProbeRun {
    // True only when the probe exited normally with status 0. A signal or crash leaves it false.
    bool ok = false;
    // The probe's trimmed stdout, or a message saying why the probe could not be run.
    QString output;
};

// The argument vector starts with the program path from PIVORA_ASSET_CACHE_PROBE, followed by the
// given arguments in UTF-8, and ends with a null pointer. The child inherits this process's
// environment, and its stdout goes to outputFile, which is created or truncated with mode 0600.
// The file is read after waitpid whatever the exit status, so a failing probe's message still
// reaches the assertion.
ProbeRun runProbe(const QString &outputFile, const QStringList &arguments) {
    ProbeRun run;
    const QByteArray program = QByteArrayLiteral(PIVORA_ASSET_CACHE_PROBE);
    std::vector<QByteArray> texts{program};
    for (const QString &argument : arguments) {
        texts.push_back(argument.toUtf8());
    }
    std::vector<char *> argv;
    // `texts` is complete before any pointer into it is taken, and it outlives the spawn, so every
    // argv entry stays valid.
    for (QByteArray &text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     QFile::encodeName(outputFile).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int failed =
        posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        // posix_spawn returns an error number instead of setting errno, and that number goes into
        // the message.
        run.output = QStringLiteral("can't start the probe: %1").arg(failed);
        return run;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        run.output = QStringLiteral("lost the probe");
        return run;
    }
    QFile output(outputFile);
    if (output.open(QIODevice::ReadOnly)) {
        run.output = QString::fromUtf8(output.readAll()).trimmed();
    }
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// A callback that counts into `calls`, which outlives any test that fails early.
VAsset::CompleteBlock counting(const std::shared_ptr<Calls> &calls) {
    return [calls] {
        ++calls->count;
        // Compares the current thread with the application's thread at each call; one off-main
        // call is enough to set the flag for good.
        calls->offMain = calls->offMain || QThread::currentThread() != qApp->thread();
    };
}

class VAssetTest : public ::testing::Test {
protected:
    // Only the bundle and movies folders are created here. The cache folder is merely named and
    // handed to ObjectCache. A failed ASSERT in SetUp skips the test body.
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        cacheFolder_ = root_.filePath(QStringLiteral("objects"));
        bundleFolder_ = root_.filePath(QStringLiteral("bundle"));
        movies_ = root_.filePath(QStringLiteral("movies"));
        ASSERT_TRUE(QDir().mkpath(bundleFolder_));
        ASSERT_TRUE(QDir().mkpath(movies_));
        QFile info(bundleFolder_ + QStringLiteral("/Info.plist"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        // The write must match the plist's full size, or the bundle would be read from a partial
        // file.
        ASSERT_EQ(info.write(assettest::infoPlist()), assettest::infoPlist().size());
        info.close();
        Bundle::setMain(std::make_shared<const Bundle>(bundleFolder_));
        ObjectCache::setCurrent(std::make_shared<ObjectCache>(cacheFolder_));
    }
    // Both process-wide instances are cleared so the next test installs its own. root_ deletes the
    // folder tree when the fixture is destroyed.
    void TearDown() override {
        ObjectCache::setCurrent(nullptr);
        Bundle::setMain(nullptr);
    }

    // Gives whichever instance is current at the call, so after a test calls setCurrent this
    // refers to the new instance, not to the one from SetUp.
    static ObjectCache &cache() { return *ObjectCache::sharedInstance(); }

    QString moviePath(const QString &name) const { return movies_ + u'/' + name; }

    // Writes a movie with video only, 96×64 unless sizes are given, through the media fixture.
    static bool writeMovie(const QString &path, double seconds, int width = 96, int height = 64) {
        mediafixture::MovieOptions options;
        options.seconds = seconds;
        options.width = width;
        options.height = height;
        options.audio = false;
        return mediafixture::writeMovie(path.toStdString(), options);
    }

    // A record as a parse of the file would give it, marked so that a test sees it was not
    // parsed.
    static VAssetMetadata storedRecord(const QString &identifier, double duration = 2) {
        // The URL comes from the identifier and no persistent id is set, so validity is judged by
        // URL and duration. The default duration of 2 is non-zero, so the record passes that
        // check.
        VAssetMetadata record;
        record.setUrl(QUrl(identifier));
        record.setTitle(QStringLiteral("stored"));
        record.setDuration(duration);
        return record;
    }

    // Red at 24×16; the probe's expected output names this size.
    static QImage storedThumbnail() { return solidImage(Qt::red, 24, 16); }

    // A movie at the path with a record and a thumbnail stored for it, as if parsed before;
    // its asset.
    std::shared_ptr<VAsset> storedMovie(const QString &path, double duration = 2) {
        // Both entries carry fileStamp(path), taken after the movie is written, so they match the
        // file as it now is. EXPECT is used because an ASSERT cannot return a value from here.
        EXPECT_TRUE(writeMovie(path, 1));
        const auto asset = VAsset::assetWithId(fileIdentifier(path));
        const VAssetMetadata record = storedRecord(asset->id(), duration);
        cache().setRecord(asset->metadataCacheKey(asset->id()), &record, fileStamp(path));
        // The thumbnail key method's name is spelled as the VAsset interface declares it.
        cache().setImage(asset->thumbanilCacheKey(asset->id()), storedThumbnail(), fileStamp(path));
        return asset;
    }

    // A movie of that length at the path, loaded through the parser: its asset.
    std::shared_ptr<VAsset> parsedMovie(const QString &path, double seconds) {
        // Nothing is stored beforehand, so both loads go through the parser. The parsed duration
        // must be within 0.1 s of the length that was written.
        EXPECT_TRUE(writeMovie(path, seconds));
        const auto asset = VAsset::assetWithId(fileIdentifier(path));
        loadMetadata(asset);
        loadThumbnail(asset, QSizeF(240, 240));
        EXPECT_TRUE(asset->metadata());
        EXPECT_NEAR(asset->metadata() ? asset->metadata()->duration() : 0, seconds, 0.1);
        EXPECT_FALSE(asset->thumbnail().isNull());
        return asset;
    }

    // Loads and waits for the one callback.
    static void loadMetadata(const std::shared_ptr<VAsset> &asset) {
        // The callback holds its own reference to `calls`, so a callback that arrives after a
        // failed ASSERT has returned still writes to live memory. processEvents runs anything
        // still queued, so a second call would be counted before the check that there was only
        // one.
        const auto calls = std::make_shared<Calls>();
        asset->parseMetadataComplete(counting(calls));
        ASSERT_TRUE(qttest::waitUntil([&] { return calls->count > 0; }, 30000));
        QCoreApplication::processEvents();
        EXPECT_EQ(calls->count, 1);
        EXPECT_FALSE(calls->offMain);
    }
    static void loadThumbnail(const std::shared_ptr<VAsset> &asset, QSizeF size) {
        const auto calls = std::make_shared<Calls>();
        asset->parseThumbnailWithSize(size, counting(calls));
        ASSERT_TRUE(qttest::waitUntil([&] { return calls->count > 0; }, 30000));
        QCoreApplication::processEvents();
        EXPECT_EQ(calls->count, 1);
        EXPECT_FALSE(calls->offMain);
    }

    // The metadata stored for the asset, as a later process reads it.
    std::shared_ptr<VAssetMetadata> storedMetadata(const std::shared_ptr<VAsset> &asset) const {
        // A new ObjectCache on the same folder reads from disk, not from the memory of the shared
        // instance.
        return ObjectCache(cacheFolder_)
            .recordForKey<VAssetMetadata>(asset->metadataCacheKey(asset->id()));
    }

    // Counts the files in the cache folder. The tests treat each stored entry as one file, so the
    // count tracks entries.
    int entryFiles() const { return QDir(cacheFolder_).entryList(QDir::Files).size(); }

    QTemporaryDir root_;
    QString cacheFolder_;
    QString bundleFolder_;
    QString movies_;
};

// ---- Keys and the validity test

TEST_F(VAssetTest, KeysDigestAFilesNameOrTheWholeIdentifier) {
    // Each case pairs an identifier with the text whose MD5 ends the keys. A file URL with an
    // empty host or "localhost", or a plain path, gives its last path component, and a trailing
    // slash is dropped. Any other identifier gives the whole string: another host, a differently
    // capitalised scheme, a library URL, a number or an empty string.
    const struct {
        const char *identifier;
        const char *base;
    } cases[] = {
        {"file:///home/u/Documents/Pivora/clip.mov", "clip.mov"},
        {"file://localhost/home/u/clip.mov", "clip.mov"},
        {"/home/u/Documents/clip.mov", "clip.mov"},
        {"/home/u/folder/", "folder"},
        // The URL's text, escapes and all.
        {"file:///home/u/my%20clip.mov", "my%20clip.mov"},
        {"assets-library://asset/asset.mov?id=1A2B&ext=mov",
         "assets-library://asset/asset.mov?id=1A2B&ext=mov"},
        {"1234567890123", "1234567890123"},
        // Not a local file: another host, or not the exact prefix.
        {"file://server/share/clip.mov", "file://server/share/clip.mov"},
        {"File:///home/u/clip.mov", "File:///home/u/clip.mov"},
        {"", ""},
    };
    // The key methods take the identifier as an argument; this asset's own id "any" does not enter
    // the keys.
    const auto asset = VAsset::assetWithId(QStringLiteral("any"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.identifier);
        const QString identifier = QString::fromUtf8(c.identifier);
        const QString digest = md5Hex(QString::fromUtf8(c.base));
        const QString prefix = assettest::kBundleIdentifier;
        // Each key is the bundle identifier, a fixed middle part for its kind, then the digest;
        // only the middle part differs between the three kinds.
        EXPECT_EQ(asset->metadataCacheKey(identifier),
                  prefix + QStringLiteral("-Asset-Metadata-12-") + digest);
        EXPECT_EQ(asset->extraInfoCacheKey(identifier),
                  prefix + QStringLiteral("-Asset-ExtraInfo-15-") + digest);
        EXPECT_EQ(asset->thumbanilCacheKey(identifier),
                  prefix + QStringLiteral("-Asset-Thumbnail-12-") + digest);
    }
}

TEST_F(VAssetTest, TheSameFileNameInTwoFoldersSharesTheEntries) {
    const auto one = VAsset::assetWithId(QStringLiteral("file:///a/clip.mov"));
    const auto two = VAsset::assetWithId(QStringLiteral("/b/clip.mov"));
    // Because only the file name is digested, clip.mov in /a and clip.mov in /b get the same three
    // keys.
    EXPECT_EQ(one->metadataCacheKey(one->id()), two->metadataCacheKey(two->id()));
    EXPECT_EQ(one->thumbanilCacheKey(one->id()), two->thumbanilCacheKey(two->id()));
    EXPECT_EQ(one->extraInfoCacheKey(one->id()), two->extraInfoCacheKey(two->id()));

    // Extra info stored through `one` is what `two` loads, since both use the same key.
    one->loadExtraInfo();
    one->extraInfo()->setIsPlayed(true);
    one->updateExtraInfo();
    two->loadExtraInfo();
    ASSERT_TRUE(two->extraInfo());
    EXPECT_TRUE(two->extraInfo()->isPlayed());
}

// Validity as the cases show it. A missing record fails, and the duration must be finite and above
// zero, with 1e308 allowed. Without a persistent id, the record's URL must equal the identifier
// read as a URL; differently escaped forms count as equal, but a plain path does not equal its
// file URL. With a persistent id set, only the id counts: the identifier is read as an integer
// with leading spaces skipped and trailing text ignored, saturating at the qint64 bounds, and a
// URL identifier reads as 0.
TEST_F(VAssetTest, ARecordStandsForTheAssetWhenItsDurationAndItsIdMatch) {
    const auto withUrl = [](const char *url, double duration = 3) {
        VAssetMetadata record;
        record.setUrl(QUrl(QString::fromUtf8(url)));
        record.setDuration(duration);
        return record;
    };
    const auto withId = [](qint64 persistentId, const char *url = nullptr) {
        VAssetMetadata record;
        record.setPersistentId(persistentId);
        if (url) {
            record.setUrl(QUrl(QString::fromUtf8(url)));
        }
        record.setDuration(3);
        return record;
    };
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    const struct {
        const char *name;
        const char *identifier;
        std::optional<VAssetMetadata> record;
        bool valid;
    } cases[] = {
        {"no record", "file:///a/clip.mov", std::nullopt, false},
        {"same URL", "file:///a/clip.mov", withUrl("file:///a/clip.mov"), true},
        {"duration 0", "file:///a/clip.mov", withUrl("file:///a/clip.mov", 0), false},
        {"duration not a number", "file:///a/clip.mov", withUrl("file:///a/clip.mov", std::nan("")),
         false},
        {"duration infinite", "file:///a/clip.mov",
         withUrl("file:///a/clip.mov", std::numeric_limits<double>::infinity()), false},
        {"huge duration", "file:///a/clip.mov", withUrl("file:///a/clip.mov", 1e308), true},
        {"neither URL nor id", "file:///a/clip.mov", storedRecord(QString()), false},
        {"URL of another folder", "file:///a/clip.mov", withUrl("file:///b/clip.mov"), false},
        {"URL escaped otherwise", "file:///a/my%20clip.mov", withUrl("file:///a/my clip.mov"),
         true},
        {"URL of a plain path", "/a/clip.mov", withUrl("file:///a/clip.mov"), false},
        {"photo-library URL", "assets-library://asset/asset.mov?id=1&ext=mov",
         withUrl("assets-library://asset/asset.mov?id=1&ext=mov"), true},
        {"same id", "1234567890123", withId(1234567890123), true},
        {"another id", "1234567890123", withId(1234567890124), false},
        {"another id, same URL", "ipod-library://item/item.m4a?id=5",
         withId(6, "ipod-library://item/item.m4a?id=5"), false},
        {"leading digits", " 42abc", withId(42), true},
        {"negative", "-42", withId(-42), true},
        {"id of a URL reads 0", "file:///a/clip.mov", withId(0, "file:///b/other.mov"), true},
        {"too large saturates", "99999999999999999999999", withId(kMax), true},
        {"too small saturates", "-99999999999999999999999", withId(kMin), true},
        {"largest", "9223372036854775807", withId(kMax), true},
        {"smallest", "-9223372036854775808", withId(kMin), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto asset = VAsset::assetWithId(QString::fromUtf8(c.identifier));
        // The record is passed by pointer, with nullptr for the "no record" case.
        EXPECT_EQ(asset->isValidMetadata(c.record ? &*c.record : nullptr), c.valid);
    }
}

// ---- Metadata

TEST_F(VAssetTest, AValidStoredRecordIsUsedAtOnce) {
    const QString path = moviePath(QStringLiteral("clip.mov"));
    ASSERT_TRUE(writeMovie(path, 1));
    const auto asset = VAsset::assetWithId(fileIdentifier(path));
    const VAssetMetadata record = storedRecord(asset->id());
    cache().setRecord(asset->metadataCacheKey(asset->id()), &record, fileStamp(path));

    const auto calls = std::make_shared<Calls>();
    // The valid stored record is assigned inside the call, before it returns, while the callback
    // is only queued to the main loop.
    asset->parseMetadataComplete(counting(calls));
    ASSERT_TRUE(asset->metadata());
    EXPECT_EQ(*asset->metadata(), record);
    EXPECT_EQ(calls->count, 0) << "the callback is queued, not called in place";
    ASSERT_TRUE(qttest::waitUntil([&] { return calls->count > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls->count, 1);
    EXPECT_FALSE(calls->offMain);
}

// Each of three invalid stored records must lead to a parse: a zero duration, a URL from another
// folder, and a persistent id the identifier does not match. The parse's result then replaces the
// stored entry.
TEST_F(VAssetTest, ARecordThatDoesNotStandForTheAssetIsParsedAgainAndStored) {
    const QString path = moviePath(QStringLiteral("clip.mov"));
    ASSERT_TRUE(writeMovie(path, 1));
    const QString identifier = fileIdentifier(path);
    const auto otherId = [&] {
        VAssetMetadata record = storedRecord(identifier);
        record.setPersistentId(77);
        return record;
    };
    const struct {
        const char *name;
        VAssetMetadata record;
    } cases[] = {
        {"duration 0", storedRecord(identifier, 0)},
        {"URL of another folder", storedRecord(fileIdentifier(QStringLiteral("/else/clip.mov")))},
        {"another persistent id", otherId()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto asset = VAsset::assetWithId(identifier);
        cache().setRecord(asset->metadataCacheKey(identifier), &c.record, fileStamp(path));
        // The second round reads the entry the first round stored, which must itself pass the
        // check and so be used without the "stored" title.
        for (int round = 0; round < 2; ++round) {
            loadMetadata(asset);
            ASSERT_TRUE(asset->metadata());
            EXPECT_NE(asset->metadata()->title(), QStringLiteral("stored"));
            EXPECT_EQ(asset->metadata()->url(), QUrl(identifier));
            // What was parsed replaced the entry.
            const auto stored = storedMetadata(asset);
            ASSERT_TRUE(stored);
            EXPECT_NE(stored->title(), QStringLiteral("stored"));
            EXPECT_EQ(stored->duration(), asset->metadata()->duration());
        }
    }
}

// The stored entry's text is edited on disk, then read by a fresh cache instance. `used` says
// whether the planted record, titled "stored", is expected to be taken. A value that does not
// parse or does not fit its type, such as 1e999, a text or null duration, a negative size, a
// numeric URL or a non-object, must make the entry a miss and not yield a broken record.
TEST_F(VAssetTest, OddValuesInTheStoredTextAreAMissOrHarmless) {
    const QString path = moviePath(QStringLiteral("clip.mov"));
    ASSERT_TRUE(writeMovie(path, 1));
    const QString identifier = fileIdentifier(path);
    const struct {
        const char *name;
        const char *pattern;  // replaced in the stored JSON text
        const char *replacement;
        bool used;
    } cases[] = {
        {"untouched", "\"duration\":2", "\"duration\":2", true},
        {"huge duration", "\"duration\":2", "\"duration\":1e308", true},
        {"duration past the double range", "\"duration\":2", "\"duration\":1e999", false},
        {"negative duration past the range", "\"duration\":2", "\"duration\":-1e999", false},
        {"duration as text", "\"duration\":2", "\"duration\":\"NaN\"", false},
        {"duration null", "\"duration\":2", "\"duration\":null", false},
        // Under either naming of the members.
        {"persistent id past 64 bits", "\"duration\":2",
         "\"duration\":2,\"persistentId\":1e30,\"persistent_id\":1e30", false},
        {"size negative", "\"size\":0", "\"size\":-1", false},
        {"URL a number", "\"url\":\"[^\"]*\"", "\"url\":5", false},
        {"not an object", "^.*$", "[1,2,3]", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the caches first leaves this case's entry as the only file in the folder, which
        // the ASSERT on one file depends on.
        VAsset::clearAllCaches();
        const auto asset = VAsset::assetWithId(identifier);
        const QString key = asset->metadataCacheKey(identifier);
        {
            // The writer is destroyed at the end of the block, before its file is opened and
            // edited.
            ObjectCache writer(cacheFolder_);
            const VAssetMetadata record = storedRecord(identifier);
            writer.setRecord(key, &record, fileStamp(path));
        }
        const QStringList files = QDir(cacheFolder_).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        QFile file(cacheFolder_ + u'/' + files.first());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        file.close();
        // The header's lines stay; the last line is the record's text.
        const qsizetype textStart = data.lastIndexOf('\n') + 1;
        QString text = QString::fromUtf8(data.mid(textStart));
        const QRegularExpression pattern(QString::fromUtf8(c.pattern));
        ASSERT_TRUE(pattern.match(text).hasMatch()) << qPrintable(text);
        // The pattern is a regular expression. "^.*$" matches the whole line, so that case
        // replaces the entire record text.
        text.replace(pattern, QString::fromUtf8(c.replacement));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data.left(textStart) + text.toUtf8());
        file.close();
        // A fresh instance, as after a restart, so that the file is what is read.
        ObjectCache::setCurrent(std::make_shared<ObjectCache>(cacheFolder_));

        loadMetadata(asset);
        ASSERT_TRUE(asset->metadata());
        EXPECT_EQ(asset->metadata()->title() == QStringLiteral("stored"), c.used);
    }
}

TEST_F(VAssetTest, ACallbackThatIsAbsentIsNotCalledAndTheLoadsStillHappen) {
    const QString path = moviePath(QStringLiteral("clip.mov"));
    ASSERT_TRUE(writeMovie(path, 1));
    const auto parsed = VAsset::assetWithId(fileIdentifier(path));
    // With no callback, the metadata is still parsed, assigned, and then stored. The wait ends
    // only when both are seen.
    parsed->parseMetadataComplete(nullptr);
    // Assigned, and then stored on the main queue.
    ASSERT_TRUE(qttest::waitUntil(
        [&] {
            return parsed->metadata() &&
                   cache().recordForKey<VAssetMetadata>(parsed->metadataCacheKey(parsed->id()));
        },
        30000));

    const auto cached = VAsset::assetWithId(QStringLiteral("assets-library://asset/a.mov?id=9"));
    // A library identifier has no file, so its thumbnail is stored without a stamp, and a load
    // with no callback still assigns it.
    cache().setImage(cached->thumbanilCacheKey(cached->id()), solidImage(Qt::red, 8, 8));
    cached->parseThumbnailWithSize(QSizeF(240, 240), nullptr);
    EXPECT_TRUE(qttest::waitUntil([&] { return !cached->thumbnail().isNull(); }));
}

// ---- Thumbnails

TEST_F(VAssetTest, AStoredThumbnailIsUsedForAnySize) {
    // A file's thumbnail is stored under its stamp, a library item's or a number's under an empty
    // stamp. Any requested size, including 0×0, gives back the stored picture unchanged.
    const QString path = moviePath(QStringLiteral("clip.mov"));
    ASSERT_TRUE(writeMovie(path, 1));
    const QImage stored = storedThumbnail();
    const struct {
        const char *name;
        QString identifier;
        QString stamp;
    } cases[] = {
        {"a file", fileIdentifier(path), fileStamp(path)},
        {"a photo-library item", QStringLiteral("assets-library://asset/asset.mov?id=7&ext=mov"),
         QString()},
        {"a music item", QStringLiteral("5550001"), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto asset = VAsset::assetWithId(c.identifier);
        cache().setImage(asset->thumbanilCacheKey(c.identifier), stored, c.stamp);
        for (const QSizeF size : {QSizeF(240, 240), QSizeF(10, 90), QSizeF(0, 0)}) {
            // The field is cleared before each size so that every load has to read the entry
            // again.
            asset->setThumbnail(QImage());
            loadThumbnail(asset, size);
            EXPECT_EQ(asset->thumbnail(), stored);
        }
    }
}

TEST_F(VAssetTest, NoThumbnailStoresNothing) {
    // A missing file and a numeric identifier both give no thumbnail. The empty cache folder shows
    // that an absent picture is never stored.
    for (const QString &identifier :
         {fileIdentifier(moviePath(QStringLiteral("missing.mov"))), QStringLiteral("12345")}) {
        SCOPED_TRACE(qPrintable(identifier));
        const auto asset = VAsset::assetWithId(identifier);
        loadThumbnail(asset, QSizeF(240, 240));
        EXPECT_TRUE(asset->thumbnail().isNull());
        EXPECT_TRUE(cache().imageForKey(asset->thumbanilCacheKey(identifier)).isNull());
    }
    EXPECT_EQ(entryFiles(), 0);
}

// ---- Stale entries

TEST_F(VAssetTest, AFileReplacedUnderTheSameNameIsReadAnew) {
    const QString path = moviePath(QStringLiteral("clip.mov"));
    // The old asset's extra info is saved with playback position 4 before the file is replaced.
    const auto old = storedMovie(path);
    const QString identifier = old->id();
    old->loadExtraInfo();
    old->extraInfo()->setPlaybackPosition(4);
    old->updateExtraInfo();

    // Deleted outside the application and recorded again.
    ASSERT_TRUE(QFile::remove(path));
    // The new file has another length and size, so its stamp no longer matches the stored entries,
    // and both metadata and thumbnail are made afresh.
    ASSERT_TRUE(writeMovie(path, 2, 128, 80));
    const auto fresh = VAsset::assetWithId(identifier);
    loadMetadata(fresh);
    loadThumbnail(fresh, QSizeF(240, 240));
    ASSERT_TRUE(fresh->metadata());
    EXPECT_NE(fresh->metadata()->title(), QStringLiteral("stored"));
    EXPECT_NE(fresh->thumbnail(), storedThumbnail());
    // The user's state is not tied to the file's version.
    fresh->loadExtraInfo();
    EXPECT_EQ(fresh->extraInfo()->playbackPosition(), 4);

    // Gone altogether: the old entries are not used either.
    ASSERT_TRUE(QFile::remove(path));
    const VAssetMetadata record = storedRecord(identifier);
    cache().setRecord(old->metadataCacheKey(identifier), &record, QStringLiteral("1:2"));
    const auto gone = VAsset::assetWithId(identifier);
    loadMetadata(gone);
    EXPECT_NE(gone->metadata()->title(), QStringLiteral("stored"));
}

TEST_F(VAssetTest, AFileDatedCenturiesAheadKeepsItsEntriesUntilItChanges) {
    const QString path = moviePath(QStringLiteral("ahead.mov"));
    ASSERT_TRUE(writeMovie(path, 1));
    // Sets both the access and modification times of the file through utimensat.
    const auto setModified = [&](time_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    };
    // The years 2400 and 2401: in nanoseconds, past the 64-bit range.
    ASSERT_TRUE(setModified(13569465600));
    const auto asset = VAsset::assetWithId(fileIdentifier(path));
    const VAssetMetadata record = storedRecord(asset->id());
    cache().setRecord(asset->metadataCacheKey(asset->id()), &record, fileStamp(path));
    // A null callback; the cache hit must already be assigned when the call returns, which the
    // ASSERT right after checks.
    asset->parseMetadataComplete(nullptr);
    ASSERT_TRUE(asset->metadata()) << "not read from the cache";
    EXPECT_EQ(asset->metadata()->title(), QStringLiteral("stored"));

    // One year of 366 days later, the stamp differs, so the record is passed over and the real
    // one-second file is parsed.
    ASSERT_TRUE(setModified(13569465600 + 366 * 86400));
    const auto changed = VAsset::assetWithId(asset->id());
    loadMetadata(changed);
    ASSERT_TRUE(changed->metadata());
    EXPECT_NE(changed->metadata()->title(), QStringLiteral("stored"));
    EXPECT_NEAR(changed->metadata()->duration(), 1, 0.1);
}

TEST_F(VAssetTest, AFileWhoseFolderMovedKeepsItsThumbnail) {
    const QString before = movies_ + QStringLiteral("/old");
    const QString after = movies_ + QStringLiteral("/new");
    ASSERT_TRUE(QDir().mkpath(before));
    // The thumbnail key uses only the file name, and the renamed file itself is unchanged, so
    // after the folder moves the stored picture is still found.
    storedMovie(before + QStringLiteral("/clip.mov"));

    ASSERT_TRUE(QDir().rename(before, after));
    const auto moved = VAsset::assetWithId(fileIdentifier(after + QStringLiteral("/clip.mov")));
    loadThumbnail(moved, QSizeF(240, 240));
    EXPECT_EQ(moved->thumbnail(), storedThumbnail());
    // The record names the old place: parsed again.
    loadMetadata(moved);
    EXPECT_EQ(moved->metadata()->url(), QUrl(moved->id()));
}

// ---- Real movies through the parser

TEST_F(VAssetTest, AMovieIsParsedStoredAndThenReadFromTheCache) {
    // The parse stores both entries. A new cache instance then reads them from disk: the record is
    // assigned inside the call, and the thumbnail requested at 40×40 is the stored one, made
    // within 240×240.
    const auto first = parsedMovie(moviePath(QStringLiteral("two seconds.mov")), 2);
    const QString identifier = first->id();
    ASSERT_TRUE(first->metadata());
    EXPECT_EQ(first->metadata()->url(), QUrl(identifier));
    const QImage thumbnail = first->thumbnail();
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_LE(thumbnail.width(), 240);
    EXPECT_LE(thumbnail.height(), 240);

    // From disk, as after a restart: the record at once, the picture whatever the size.
    ObjectCache::setCurrent(std::make_shared<ObjectCache>(cacheFolder_));
    const auto second = VAsset::assetWithId(identifier);
    const auto calls = std::make_shared<Calls>();
    second->parseMetadataComplete(counting(calls));
    ASSERT_TRUE(second->metadata()) << "not read from the cache";
    EXPECT_NEAR(second->metadata()->duration(), 2, 0.1);
    loadThumbnail(second, QSizeF(40, 40));
    // Both sides are converted to one format so that the comparison checks pixels, whatever format
    // the stored picture was read back in.
    EXPECT_EQ(second->thumbnail().convertToFormat(QImage::Format_ARGB32),
              thumbnail.convertToFormat(QImage::Format_ARGB32));
    EXPECT_TRUE(qttest::waitUntil([&] { return calls->count == 1; }));
}

TEST_F(VAssetTest, AMovieRecordedAgainUnderTheSameNameIsParsedAgain) {
    const QString path = moviePath(QStringLiteral("clip.mov"));
    const QString identifier = parsedMovie(path, 2)->id();
    // Stops here if the first parse already failed, so the checks below judge only the replaced
    // file.
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(QFile::remove(path));
    // A three-second 128×80 movie under the same name, so its stamp differs from the stored one.
    ASSERT_TRUE(writeMovie(path, 3, 128, 80));
    const auto after = VAsset::assetWithId(identifier);
    loadMetadata(after);
    // A small size: a picture made for it was made anew.
    loadThumbnail(after, QSizeF(60, 60));
    ASSERT_TRUE(after->metadata());
    EXPECT_NEAR(after->metadata()->duration(), 3, 0.1);
    ASSERT_FALSE(after->thumbnail().isNull());
    EXPECT_LE(after->thumbnail().width(), 60);
    EXPECT_LE(after->thumbnail().height(), 60);
}

TEST_F(VAssetTest, AfterClearHeavyDataAMovieIsParsedAnew) {
    const auto asset = parsedMovie(moviePath(QStringLiteral("clip.mov")), 2);
    asset->loadExtraInfo();
    // Three entries: metadata, thumbnail and extra info.
    ASSERT_EQ(entryFiles(), 3);

    // All three files go. The reloads below then store metadata (1 file) and a thumbnail (2
    // files), while extra info is not loaded again.
    asset->clearHeavyData();
    EXPECT_EQ(entryFiles(), 0);
    // Parsed, and so stored again.
    loadMetadata(asset);
    EXPECT_EQ(entryFiles(), 1);
    ASSERT_TRUE(asset->metadata());
    EXPECT_NEAR(asset->metadata()->duration(), 2, 0.1);
    loadThumbnail(asset, QSizeF(30, 30));
    ASSERT_FALSE(asset->thumbnail().isNull());
    EXPECT_LE(asset->thumbnail().width(), 30);
    EXPECT_EQ(entryFiles(), 2);
}

// ---- Extra info

TEST_F(VAssetTest, ExtraInfoStartsEmptyAndIsFoundByTheNextAsset) {
    const QString identifier = QStringLiteral("file:///recordings/clip.mov");
    // A new asset has no extra info until loadExtraInfo, which makes a default record and stores
    // it at once.
    const auto first = VAsset::assetWithId(identifier);
    EXPECT_FALSE(first->extraInfo());
    first->loadExtraInfo();
    ASSERT_TRUE(first->extraInfo());
    EXPECT_EQ(*first->extraInfo(), VAssetExtraInfo());
    EXPECT_TRUE(cache().recordForKey<VAssetExtraInfo>(first->extraInfoCacheKey(identifier)))
        << "a new record is stored at once";

    const auto second = VAsset::assetWithId(identifier);
    second->loadExtraInfo();
    ASSERT_TRUE(second->extraInfo());
    // Changes made through the second asset reach the cache only through updateExtraInfo.
    second->extraInfo()->setIsConverted(true);
    second->extraInfo()->setPlaybackPosition(12.5);
    second->updateExtraInfo();

    // Read back from disk, as after a restart.
    ObjectCache::setCurrent(std::make_shared<ObjectCache>(cacheFolder_));
    const auto third = VAsset::assetWithId(identifier);
    third->loadExtraInfo();
    ASSERT_TRUE(third->extraInfo());
    EXPECT_TRUE(third->extraInfo()->isConverted());
    EXPECT_EQ(third->extraInfo()->playbackPosition(), 12.5);

    // Nothing loaded: an update stores nothing and leaves the entry.
    const auto bare = VAsset::assetWithId(identifier);
    bare->updateExtraInfo();
    EXPECT_EQ(cache()
                  .recordForKey<VAssetExtraInfo>(bare->extraInfoCacheKey(identifier))
                  ->playbackPosition(),
              12.5);
}

// ---- Clearing

TEST_F(VAssetTest, ClearHeavyDataRemovesTheAssetsEntriesAndForgetsItsFields) {
    const QString path = moviePath(QStringLiteral("clip.mov"));
    // Four files: the asset's three entries and an unrelated record, of which only the unrelated
    // one must remain.
    const auto asset = storedMovie(path);
    const VAssetExtraInfo otherInfo;
    cache().setRecord(QStringLiteral("someone else's"), &otherInfo);
    loadMetadata(asset);
    loadThumbnail(asset, QSizeF(240, 240));
    asset->loadExtraInfo();
    ASSERT_TRUE(asset->metadata() && asset->extraInfo() && !asset->thumbnail().isNull());
    ASSERT_EQ(entryFiles(), 4);

    // As the recordings list does it: the file first, then the asset's data.
    ASSERT_TRUE(QFile::remove(path));
    asset->clearHeavyData();
    EXPECT_FALSE(asset->metadata());
    EXPECT_FALSE(asset->extraInfo());
    EXPECT_TRUE(asset->thumbnail().isNull());
    EXPECT_EQ(entryFiles(), 1);
    EXPECT_TRUE(
        ObjectCache(cacheFolder_).recordForKey<VAssetExtraInfo>(QStringLiteral("someone else's")));

    // Loading again starts afresh.
    asset->loadExtraInfo();
    EXPECT_EQ(*asset->extraInfo(), VAssetExtraInfo());
    loadMetadata(asset);
    EXPECT_NE(asset->metadata()->title(), QStringLiteral("stored"));
    loadThumbnail(asset, QSizeF(240, 240));
    // With the file gone and its entry removed, no thumbnail can be made, so the field stays null.
    EXPECT_TRUE(asset->thumbnail().isNull());
}

TEST_F(VAssetTest, ClearHeavyDataWithoutAnIdentifierRemovesNothing) {
    // A default-constructed asset has an empty id. The entries are planted under the keys that the
    // empty string gives.
    const auto bare = std::make_shared<VAsset>();
    const VAssetMetadata record = storedRecord(QStringLiteral("file:///x.mov"));
    const VAssetExtraInfo info;
    // Under the keys that an empty identifier makes.
    cache().setRecord(bare->metadataCacheKey(QString()), &record);
    cache().setRecord(bare->extraInfoCacheKey(QString()), &info);
    cache().setImage(bare->thumbanilCacheKey(QString()), solidImage(Qt::red, 4, 4));
    bare->setMetadata(std::make_shared<VAssetMetadata>(record));
    bare->setExtraInfo(std::make_shared<VAssetExtraInfo>());
    bare->setThumbnail(solidImage(Qt::blue, 4, 4));

    // The in-memory fields are cleared, but all three stored files remain, as the count of 3
    // shows.
    bare->clearHeavyData();
    EXPECT_FALSE(bare->metadata());
    EXPECT_FALSE(bare->extraInfo());
    EXPECT_TRUE(bare->thumbnail().isNull());
    EXPECT_EQ(entryFiles(), 3);
}

TEST_F(VAssetTest, ClearAllCachesRemovesWhatAnyoneStored) {
    const auto asset = VAsset::assetWithId(QStringLiteral("file:///recordings/clip.mov"));
    asset->loadExtraInfo();
    const VAssetExtraInfo info;
    cache().setRecord(QStringLiteral("another part's record"), &info);
    cache().setImage(QStringLiteral("another part's image"), solidImage(Qt::red, 4, 4));
    // Three files: the asset's extra info and two entries stored under keys unrelated to any
    // asset.
    ASSERT_EQ(entryFiles(), 3);

    // Removes every file in the cache folder, not only asset keys.
    VAsset::clearAllCaches();
    EXPECT_EQ(entryFiles(), 0);
    EXPECT_FALSE(cache().recordForKey<VAssetExtraInfo>(QStringLiteral("another part's record")));
    EXPECT_TRUE(cache().imageForKey(QStringLiteral("another part's image")).isNull());
    // The asset's own field stays until it is cleared.
    EXPECT_TRUE(asset->extraInfo());
}

// ---- Lifetimes and threads

TEST_F(VAssetTest, AnAssetReleasedDuringItsLoadsStillCallsBackAndStoresNothing) {
    const QString path = moviePath(QStringLiteral("clip.mov"));
    ASSERT_TRUE(writeMovie(path, 1));
    const QString identifier = fileIdentifier(path);
    // Twenty rounds vary the timing of the release against the two loads. Both callbacks must
    // still arrive on the main thread. The weak pointer has expired by then, so the loads did not
    // keep the asset alive until their callbacks ran.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto asset = VAsset::assetWithId(identifier);
        const std::weak_ptr<VAsset> weak = asset;
        const auto calls = std::make_shared<Calls>();
        asset->parseMetadataComplete(counting(calls));
        asset->parseThumbnailWithSize(QSizeF(240, 240), counting(calls));
        asset.reset();
        ASSERT_TRUE(qttest::waitUntil([&] { return calls->count == 2; }, 30000));
        EXPECT_TRUE(weak.expired());
        EXPECT_FALSE(calls->offMain);
    }
    // No load whose asset was gone stored anything, so the cache folder holds no file.
    EXPECT_EQ(entryFiles(), 0);

    // Released with a stored thumbnail: called back, nothing assigned anywhere.
    const auto calls = std::make_shared<Calls>();
    // The second part repeats this with a thumbnail served from the cache instead of the parser.
    auto asset = VAsset::assetWithId(QStringLiteral("assets-library://asset/a.mov?id=3"));
    cache().setImage(asset->thumbanilCacheKey(asset->id()), solidImage(Qt::red, 4, 4));
    asset->parseThumbnailWithSize(QSizeF(240, 240), counting(calls));
    asset.reset();
    EXPECT_TRUE(qttest::waitUntil([&] { return calls->count == 1; }));
}

// Ten assets are loaded together: two per identifier, covering three real movies, a missing file
// and a library item. The fields are read while loads are still running. Every asset must end with
// metadata whose URL is its own id, the missing file and the library item included.
TEST_F(VAssetTest, FieldsReadWhileLoadsAreInFlight) {
    std::vector<QString> identifiers;
    for (int i = 0; i < 3; ++i) {
        const QString path = moviePath(QStringLiteral("clip %1.mov").arg(i));
        ASSERT_TRUE(writeMovie(path, 1));
        identifiers.push_back(fileIdentifier(path));
    }
    identifiers.push_back(fileIdentifier(moviePath(QStringLiteral("missing.mov"))));
    identifiers.push_back(QStringLiteral("assets-library://asset/asset.mov?id=1&ext=mov"));

    std::vector<std::shared_ptr<VAsset>> assets;
    for (int copy = 0; copy < 2; ++copy) {
        for (const QString &identifier : identifiers) {
            assets.push_back(VAsset::assetWithId(identifier));
        }
    }
    const auto calls = std::make_shared<Calls>();
    for (int round = 0; round < 3; ++round) {
        for (const auto &asset : assets) {
            asset->parseMetadataComplete(counting(calls));
            asset->parseThumbnailWithSize(QSizeF(64, 64), counting(calls));
            // Three loads per asset per round, two for metadata and one for the thumbnail, all
            // counting into the same Calls.
            asset->parseMetadataComplete(counting(calls));
        }
        // The count is cumulative across rounds. With 10 assets, round 0 waits for 30 callbacks,
        // round 1 for 60 and round 2 for 90.
        const int expected = static_cast<int>(assets.size()) * 3 * (round + 1);
        qint64 seen = 0;
        ASSERT_TRUE(qttest::waitUntil(
            [&] {
                for (const auto &asset : assets) {
                    if (const auto metadata = asset->metadata()) {
                        seen += metadata->url() ? metadata->url()->toString().size() : 0;
                        seen += static_cast<qint64>(metadata->duration());
                    }
                    seen += asset->thumbnail().width();
                    seen += asset->id().size();
                }
                return calls->count == expected;
            },
            60000));
        EXPECT_GT(seen, 0);
        for (const auto &asset : assets) {
            ASSERT_TRUE(asset->metadata());
            EXPECT_EQ(asset->metadata()->url(), QUrl(asset->id()));
        }
        // The first asset's entries and fields are cleared after round 1, so round 2 loads it from
        // nothing while the others may read their entries.
        if (round == 1) {
            assets.front()->clearHeavyData();
        }
    }
    EXPECT_FALSE(calls->offMain);
}

// ---- Across processes

TEST_F(VAssetTest, ASecondProcessReadsWhatTheFirstStoredWithoutParsing) {
    // Plants a record with duration 2.5, a thumbnail and extra info at position 7.5. The probe
    // gets the cache folder, the bundle folder and the identifier, and must print exactly what was
    // planted.
    const auto asset = storedMovie(moviePath(QStringLiteral("clip.mov")), 2.5);
    const QString identifier = asset->id();
    asset->loadExtraInfo();
    asset->extraInfo()->setPlaybackPosition(7.5);
    asset->updateExtraInfo();

    const ProbeRun probe = runProbe(root_.filePath(QStringLiteral("probe.txt")),
                                    {cacheFolder_, bundleFolder_, identifier});
    ASSERT_TRUE(probe.ok) << qPrintable(probe.output);
    const QString &output = probe.output;
    EXPECT_EQ(
        output,
        QStringLiteral("at once yes, duration 2.5, title stored, thumbnail 24x16, position 7.5"));
}

TEST_F(VAssetTest, ASecondProcessReadsWhatAParseStored) {
    // The entries here come from a real parse. The probe must read them, and the thumbnail size it
    // prints must match the picture this process holds.
    const auto asset = parsedMovie(moviePath(QStringLiteral("clip.mov")), 2);
    ASSERT_FALSE(HasFailure());
    const QString identifier = asset->id();

    const ProbeRun probe = runProbe(root_.filePath(QStringLiteral("probe.txt")),
                                    {cacheFolder_, bundleFolder_, identifier});
    ASSERT_TRUE(probe.ok) << qPrintable(probe.output);
    const QString &output = probe.output;
    EXPECT_TRUE(output.startsWith(QStringLiteral("at once yes, duration 2"))) << qPrintable(output);
    EXPECT_TRUE(output.contains(QStringLiteral(", thumbnail %1x%2,")
                                    .arg(asset->thumbnail().width())
                                    .arg(asset->thumbnail().height())))
        << qPrintable(output);
}

}  // namespace
