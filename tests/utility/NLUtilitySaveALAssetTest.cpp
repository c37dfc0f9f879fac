/*
 * Tests NLUtility::saveALAsset, which copies a photo library item into a target folder. The abort
 * callback is asked away from the main thread, while progress, success and failure must arrive on
 * the main thread. Real items are files placed in the VideosFolderPhotoLibrary folder.
 * FakeLibrary, FakeItem and FakeRepresentation replace the shared library when a test needs a
 * chosen file name or a read error at a set offset. The fixture's copy helper collects every
 * callback into a shared Reports, waits for exactly one outcome, and then checks the threads. The
 * tests cover copying byte for byte, progress steps, abort calls, leftover partial files,
 * replacing an old file and cleaning item names.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/foundation/ErrorKeys.h"
#include "platform/qt/library/PhotoLibrary.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLUtility.h"

namespace {

bool onMainThread() {
    // Compares the current thread with the thread of the application object, which is the main
    // thread.
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// What one copy reported, in order, and on which threads.
struct Reports {
    struct Progress {
        QString fileName, path;
        float fraction;
    };
    std::vector<Progress> progress;
    bool succeeded = false;
    bool failed = false;
    QString path;  // of the success or the failure
    ErrorPtr error;
    // Starts true, and each progress, success or failure report ANDs in whether it came on the
    // main thread.
    bool reportsOnMainThread = true;
    // Atomic because the abort callback runs on another thread and counts its calls there.
    std::atomic<int> aborts{0};
    std::atomic<bool> abortOnMainThread{false};
};

// A library item made in the test: a name and bytes, optionally failing from an offset on.
class FakeRepresentation final : public PhotoLibraryRepresentation {
public:
    // A failFrom of -1 means reads never fail.
    FakeRepresentation(QString name, QByteArray bytes, int64_t failFrom = -1)
        : name_(std::move(name)), bytes_(std::move(bytes)), failFrom_(failFrom) {}
    QString filename() const override { return name_; }
    int64_t size() const override { return bytes_.size(); }
    size_t getBytes(uint8_t *buffer, int64_t offset, size_t length,
                    ErrorPtr *error) const override {
        // Any read that starts at or past failFrom sets an error with domain "Fake", code 5 and
        // description "unreadable", and returns 0 bytes.
        if (failFrom_ >= 0 && offset >= failFrom_) {
            *error = Error::make("Fake", 5, {{kErrorLocalizedDescriptionKey, "unreadable"}});
            return 0;
        }
        // The count is clamped to between 0 and length, so a read at or past the end returns 0.
        // For example, 8193 bytes read at offset 8192 with length 8192 returns 1 byte.
        const auto count = static_cast<size_t>(
            std::clamp<int64_t>(bytes_.size() - offset, 0, static_cast<int64_t>(length)));
        std::memcpy(buffer, bytes_.constData() + offset, count);
        return count;
    }

private:
    QString name_;
    QByteArray bytes_;
    int64_t failFrom_;
};

class FakeItem final : public PhotoLibraryItem {
public:
    explicit FakeItem(std::shared_ptr<PhotoLibraryRepresentation> representation)
        : representation_(std::move(representation)) {}
    std::shared_ptr<PhotoLibraryRepresentation> defaultRepresentation() const override {
        return representation_;
    }

private:
    std::shared_ptr<PhotoLibraryRepresentation> representation_;
};

// Answers every URL with one item, at once on the asking thread.
class FakeLibrary final : public PhotoLibrary {
public:
    explicit FakeLibrary(std::shared_ptr<PhotoLibraryRepresentation> representation)
        : item_(std::make_shared<FakeItem>(std::move(representation))) {}
    // Ignores the URL and calls result at once on the calling thread; the failure block is never
    // called.
    void assetForURL(const QUrl &, ResultBlock result, FailureBlock) override { result(item_); }

private:
    std::shared_ptr<PhotoLibraryItem> item_;
};

class NLUtilitySaveALAssetTest : public ::testing::Test {
protected:
    void SetUp() override {
        videos_ = VideosFolderPhotoLibrary::folder();
        // The folder is deleted recursively on the next line, so it must first be shown to lie
        // inside the test sandbox.
        ASSERT_TRUE(videos_.startsWith(qttest::sandboxRoot())) << qPrintable(videos_);
        QDir(videos_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(videos_));
        ASSERT_TRUE(target_.isValid());
    }
    void TearDown() override {
        // Clears any fake library so it does not carry over into the next test.
        PhotoLibrary::setShared(nullptr);
        QDir(videos_).removeRecursively();
    }

    void writeFile(const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static QByteArray readFile(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    QString targetPath(const QString &name) const { return target_.filePath(name); }
    // Every entry of the target folder, hidden ones (a partial copy) included.
    QStringList targetEntries() const {
        // Hidden and system entries are listed too, so a leftover partial file would be counted.
        return QDir(target_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    static QByteArray pattern(int size) {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i) {
            // Byte i is (31 * i + i / 251) modulo 256, so a chunk written at the wrong offset
            // changes the file and fails the byte comparison.
            bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
        }
        return bytes;
    }

    // Runs one copy and waits for its success or failure. `abortAfter`: the abort answer turns
    // true on that call (1: at once; 0: never); `onAbort` runs at each call first.
    std::shared_ptr<Reports> copy(const QUrl &url, bool overrideExisting, int abortAfter = 0,
                                  std::function<void(int call)> onAbort = {}) {
        // The callbacks hold reports through a shared pointer, so it stays alive even if a
        // callback runs after copy returns.
        auto reports = std::make_shared<Reports>();
        NLUtility::saveALAsset(
            url, target_.path(), overrideExisting,
            [reports, abortAfter, onAbort](const QString &) {
                // The pre-increment returns the new count, so the first call is 1. With abortAfter
                // 3, calls 1 and 2 return false and call 3 returns true.
                const int call = ++reports->aborts;
                if (onMainThread()) {
                    reports->abortOnMainThread = true;
                }
                if (onAbort) {
                    onAbort(call);
                }
                return abortAfter > 0 && call >= abortAfter;
            },
            [reports](const QString &fileName, const QString &path, float fraction) {
                reports->reportsOnMainThread &= onMainThread();
                reports->progress.push_back({fileName, path, fraction});
            },
            [reports](const QString &path) {
                reports->reportsOnMainThread &= onMainThread();
                reports->succeeded = true;
                reports->path = path;
            },
            [reports](const QString &path, ErrorPtr error) {
                reports->reportsOnMainThread &= onMainThread();
                reports->failed = true;
                reports->path = path;
                reports->error = std::move(error);
            });
        // Waits for either outcome; the checks below require exactly one outcome and correct
        // threads.
        EXPECT_TRUE(qttest::waitUntil([&] { return reports->succeeded || reports->failed; }));
        EXPECT_FALSE(reports->succeeded && reports->failed);
        EXPECT_TRUE(reports->reportsOnMainThread);
        EXPECT_FALSE(reports->abortOnMainThread);
        // Nothing else arrives afterwards.
        QCoreApplication::processEvents();
        return reports;
    }

    QUrl libraryFile(const QString &name, const QByteArray &bytes) {
        writeFile(videos_ + QLatin1Char('/') + name, bytes);
        // The file is written into the library's own folder, so the returned URL points at a real
        // item.
        return VideosFolderPhotoLibrary::assetURL(name);
    }

    QString videos_;
    QTemporaryDir target_;
};

TEST_F(NLUtilitySaveALAssetTest, CopiesByteForByteWithProgressInTenthsThenOneMore) {
    const struct {
        int size;
        std::vector<float> progress;
    } cases[] = {
        {0, {1.0F}},
        {81920, {0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F, 0.7F, 0.8F, 0.9F, 1.0F, 1.0F}},
        {8193, {8192.0F / 8193, 1.0F}},  // the last byte rises less than 0.06: not reported
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.size);
        const QString name = QStringLiteral("clip-%1.mov").arg(row.size);
        const QByteArray bytes = pattern(row.size);
        const auto reports = copy(libraryFile(name, bytes), false);

        const QString target = targetPath(name);
        ASSERT_TRUE(reports->succeeded) << (reports->error ? reports->error->description() : "");
        EXPECT_EQ(reports->path, target);
        EXPECT_EQ(readFile(target), bytes);
        ASSERT_EQ(reports->progress.size(), row.progress.size());
        for (size_t i = 0; i < row.progress.size(); ++i) {
            EXPECT_FLOAT_EQ(reports->progress[i].fraction, row.progress[i]) << i;
            EXPECT_EQ(reports->progress[i].fileName, name);
            EXPECT_EQ(reports->progress[i].path, target);
        }
        // Asked before each read, the one that finds the end included; never for no bytes.
        EXPECT_EQ(reports->aborts.load(), row.size == 0 ? 0 : (row.size + 8191) / 8192 + 1);
    }
    // One file per table row and nothing else.
    EXPECT_EQ(targetEntries().size(), 3) << "no partial file left";
}

TEST_F(NLUtilitySaveALAssetTest, TwoCopiesAtOnceKeepTheirOwnBytes) {
    const QByteArray first = pattern(50000);
    const QByteArray second = QByteArray(70000, 'z');
    std::atomic<int> finished{0};
    QStringList succeeded;
    // Both copies start before either finishes, with empty abort and progress callbacks; each file
    // must still hold only its own bytes.
    const auto start = [&](const QString &name, const QByteArray &bytes) {
        NLUtility::saveALAsset(
            libraryFile(name, bytes), target_.path(), false, {}, {},
            [&](const QString &path) {
                succeeded << path;
                ++finished;
            },
            [&](const QString &, ErrorPtr) { ++finished; });
    };
    start(QStringLiteral("first.mov"), first);
    start(QStringLiteral("second.mov"), second);
    ASSERT_TRUE(qttest::waitUntil([&] { return finished == 2; }));
    EXPECT_EQ(succeeded.size(), 2);
    EXPECT_EQ(readFile(targetPath(QStringLiteral("first.mov"))), first);
    EXPECT_EQ(readFile(targetPath(QStringLiteral("second.mov"))), second);
}

TEST_F(NLUtilitySaveALAssetTest, AnAbortLeavesNoFileAndAnyOldFileWhole) {
    const QUrl url = libraryFile(QStringLiteral("clip.mov"), pattern(40000));
    const QString target = targetPath(QStringLiteral("clip.mov"));

    // The abort answer is true at the first call, before any read, so there is no progress, the
    // error is null, and the target path is still reported.
    auto reports = copy(url, false, 1);
    EXPECT_TRUE(reports->failed);
    EXPECT_EQ(reports->path, target);
    EXPECT_FALSE(reports->error);
    EXPECT_TRUE(reports->progress.empty());
    EXPECT_TRUE(targetEntries().isEmpty()) << qPrintable(targetEntries().join(u','));

    // Aborted half way over an old file that may be replaced: the old file stays as it was.
    writeFile(target, "old");
    // With abortAfter 3, two chunks are read and reported before the third call aborts; the old
    // file keeps its content and no temporary file is left.
    reports = copy(url, true, 3);
    EXPECT_TRUE(reports->failed);
    EXPECT_FALSE(reports->error);
    EXPECT_EQ(reports->progress.size(), 2u);
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(targetEntries(), QStringList{QStringLiteral("clip.mov")});
}

TEST_F(NLUtilitySaveALAssetTest, AnExistingFileIsReplacedOnlyWhenAllowedAndOnlyByAWholeCopy) {
    const QByteArray bytes = pattern(20000);
    const QUrl url = libraryFile(QStringLiteral("clip.mov"), bytes);
    const QString target = targetPath(QStringLiteral("clip.mov"));
    writeFile(target, "old");

    // Without permission to replace, the existing file makes the copy fail with
    // kCantWriteErrorCode before any progress.
    auto reports = copy(url, false);
    ASSERT_TRUE(reports->failed);
    EXPECT_EQ(reports->path, target);
    ASSERT_TRUE(reports->error);
    EXPECT_EQ(reports->error->domain(), NLUtility::kErrorDomain);
    EXPECT_EQ(reports->error->code(), NLUtility::kCantWriteErrorCode);
    EXPECT_TRUE(reports->progress.empty());
    EXPECT_EQ(readFile(target), "old");

    // The library file shrinks during the copy: a read error, and the old file survives.
    reports = copy(url, true, 0, [&](int call) {
        if (call == 2) {
            QFile::resize(videos_ + QStringLiteral("/clip.mov"), 10000);
        }
    });
    ASSERT_TRUE(reports->failed);
    EXPECT_EQ(reports->path, target);
    ASSERT_TRUE(reports->error);
    EXPECT_EQ(reports->error->code(), EIO);
    EXPECT_NE(reports->error->userInfo()
                  .at(kErrorLocalizedDescriptionKey)
                  .find("the partial file was removed"),
              std::string::npos);
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(targetEntries(), QStringList{QStringLiteral("clip.mov")});

    writeFile(videos_ + QStringLiteral("/clip.mov"), bytes);
    reports = copy(url, true);
    EXPECT_TRUE(reports->succeeded);
    EXPECT_EQ(readFile(target), bytes);
    EXPECT_EQ(targetEntries(), QStringList{QStringLiteral("clip.mov")});

    // A folder in the way is never removed for a copy.
    ASSERT_TRUE(QDir().mkpath(targetPath(QStringLiteral("dir.mov/inside"))));
    reports = copy(libraryFile(QStringLiteral("dir.mov"), bytes), true);
    ASSERT_TRUE(reports->failed);
    EXPECT_EQ(reports->error->code(), NLUtility::kCantWriteErrorCode);
    EXPECT_TRUE(QFileInfo(targetPath(QStringLiteral("dir.mov/inside"))).isDir());
}

TEST_F(NLUtilitySaveALAssetTest, NoItemOrNoLibraryAnswerFailsWithoutAPath) {
    // A missing file in the videos folder fails with a null path and a null error.
    auto reports = copy(VideosFolderPhotoLibrary::assetURL(QStringLiteral("absent.mov")), false);
    EXPECT_TRUE(reports->failed);
    EXPECT_TRUE(reports->path.isNull());
    EXPECT_FALSE(reports->error);

    // A library URL without an id fails with an error in the PhotoLibrary domain, before the abort
    // callback is ever asked.
    reports = copy(QUrl(QStringLiteral("assets-library://asset/asset.mov?ext=mov")), false);
    EXPECT_TRUE(reports->failed);
    EXPECT_TRUE(reports->path.isNull());
    ASSERT_TRUE(reports->error);
    EXPECT_EQ(reports->error->domain(), PhotoLibrary::kErrorDomain);
    EXPECT_EQ(reports->aborts.load(), 0);
    EXPECT_TRUE(targetEntries().isEmpty());
}

TEST_F(NLUtilitySaveALAssetTest, ItemNamesNeverLeaveTheTargetFolder) {
    const QUrl anyURL(QStringLiteral("assets-library://asset/asset.mov?id=1&ext=mov"));
    const struct {
        QString name;
        QString saved;  // null: refused
    } cases[] = {
        {QStringLiteral("../escape.mov"), QStringLiteral(".._escape.mov")},
        {QStringLiteral("/tmp/abs.mov"), QStringLiteral("_tmp_abs.mov")},
        {QStringLiteral("line\nbreak.mov"), QStringLiteral("line_break.mov")},
        {QStringLiteral(".."), QString()},
        {QString(), QString()},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name.toStdString());
        PhotoLibrary::setShared(std::make_shared<FakeLibrary>(
            std::make_shared<FakeRepresentation>(row.name, QByteArray("data"))));
        const auto reports = copy(anyURL, false);
        if (row.saved.isNull()) {
            ASSERT_TRUE(reports->failed);
            EXPECT_TRUE(reports->path.isNull());
            ASSERT_TRUE(reports->error);
            EXPECT_EQ(reports->error->code(), NLUtility::kCantWriteErrorCode);
        } else {
            ASSERT_TRUE(reports->succeeded);
            EXPECT_EQ(reports->path, targetPath(row.saved));
            EXPECT_EQ(readFile(targetPath(row.saved)), "data");
            ASSERT_FALSE(reports->progress.empty());
            // The progress reports the cleaned name, not the name the item gave.
            EXPECT_EQ(reports->progress.back().fileName, row.saved);
        }
    }
    // Neither the parent of the target folder nor the absolute path may have received a file.
    EXPECT_FALSE(QFile::exists(QFileInfo(target_.path()).dir().filePath("escape.mov")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/abs.mov")));
}

TEST_F(NLUtilitySaveALAssetTest, AReadErrorIsReportedWithTheFateOfThePartialFile) {
    PhotoLibrary::setShared(std::make_shared<FakeLibrary>(
        std::make_shared<FakeRepresentation>(QStringLiteral("clip.mov"), pattern(30000), 16384)));
    const auto reports =
        copy(QUrl(QStringLiteral("assets-library://asset/asset.mov?id=1&ext=mov")), false);
    ASSERT_TRUE(reports->failed);
    EXPECT_EQ(reports->path, targetPath(QStringLiteral("clip.mov")));
    ASSERT_TRUE(reports->error);
    EXPECT_EQ(reports->error->domain(), "Fake");
    EXPECT_EQ(reports->error->code(), 5);
    // The item's domain and code are passed on unchanged, and its description gets "; the partial
    // file was removed" appended.
    EXPECT_EQ(reports->error->userInfo().at(kErrorLocalizedDescriptionKey),
              "unreadable; the partial file was removed");
    EXPECT_EQ(reports->progress.size(), 2u);
    EXPECT_TRUE(targetEntries().isEmpty());
}

}  // namespace
