/*
 * Checks SavedPhotosAlbum::saveVideoAtPath, which copies a video into a given album folder and
 * reports either the saved path or an error through a callback. save() turns that callback into a
 * blocking call by waiting until it has run. One test checks that each copy gets a new name and
 * never overwrites a file already there; the other checks that a missing source, a folder or a
 * symbolic link fails and leaves the album empty.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/qt/library/SavedPhotosAlbum.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

struct Saved {
    bool done = false;
    QString path;
    ErrorPtr error;
};

Saved save(const QString &path, const QString &folder) {
    // The result lives in a shared_ptr that is copied into the callback, so a call arriving after
    // a failed wait still writes to live memory and not to a destroyed local.
    auto result = std::make_shared<Saved>();
    SavedPhotosAlbum::saveVideoAtPath(
        path,
        [result](const QString &saved, ErrorPtr error) {
            result->done = true;
            result->path = saved;
            result->error = std::move(error);
        },
        folder);
    EXPECT_TRUE(qttest::waitUntil([&] { return result->done; }));
    return *result;
}

void write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read(const QString &path) {
    QFile file(path);
    // A marker text on failure keeps a missing file from comparing equal to real content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

TEST(SavedPhotosAlbumTest, ACopyNeverReplacesAFileThere) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("take.one.mov"));
    write(source, QByteArray(200000, 'm'));
    const QString album = dir.filePath(QStringLiteral("Videos/sub"));
    QDir().mkpath(album);
    write(album + QStringLiteral("/take.one 2.mov"), "older");

    // The first copy keeps the source name. The next free name would be "take.one 2.mov", but that
    // file exists, so numbering goes on to 3 and then 4. Only the last dot starts the extension,
    // so "take.one" stays whole.
    const char *expected[] = {"take.one.mov", "take.one 3.mov", "take.one 4.mov"};
    for (const char *name : expected) {
        const Saved saved = save(source, album);
        EXPECT_EQ(saved.error, nullptr);
        EXPECT_EQ(saved.path, album + QLatin1Char('/') + QLatin1String(name));
        EXPECT_EQ(read(saved.path), read(source));
    }
    // The file that was already there keeps its own content after all three copies.
    EXPECT_EQ(read(album + QStringLiteral("/take.one 2.mov")), QByteArray("older"));
}

TEST(SavedPhotosAlbumTest, WhatCannotBeCopiedFailsAndLeavesNothing) {
    QTemporaryDir dir;
    const QString album = dir.filePath(QStringLiteral("album"));
    const QString folder = dir.filePath(QStringLiteral("a folder.mov"));
    QDir().mkpath(folder);
    const QString target = dir.filePath(QStringLiteral("target.mov"));
    write(target, "x");
    const QString link = dir.filePath(QStringLiteral("link.mov"));
    ASSERT_TRUE(QFile::link(target, link));
    // All three sources must fail, and the album must have no entries afterwards, so that no
    // partial copy is left behind.
    for (const QString &source : {dir.filePath(QStringLiteral("missing.mov")), folder, link}) {
        SCOPED_TRACE(source.toStdString());
        const Saved saved = save(source, album);
        EXPECT_NE(saved.error, nullptr);
        EXPECT_TRUE(saved.path.isEmpty());
        EXPECT_TRUE(QDir(album).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

}  // namespace
