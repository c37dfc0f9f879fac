#pragma once

#include <sys/stat.h>

#include <QFile>
#include <QString>
#include <QUrl>

// What the asset tests and their second process share.
namespace assettest {

// The version of a file that the asset's cache entries are tied to: "<size>:<mtime in ns>".
inline QString fileStamp(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return QStringLiteral("missing");
    }
    return QStringLiteral("%1:%2%3")
        .arg(static_cast<qint64>(info.st_size))
        .arg(static_cast<qint64>(info.st_mtim.tv_sec))
        .arg(static_cast<qint64>(info.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'));
}

// The asset identifier of a file: its URL's absolute string.
inline QString fileIdentifier(const QString &path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

inline const QString kBundleIdentifier = QStringLiteral("tv.pivora.asset-test");

inline QByteArray infoPlist() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>" +
           kBundleIdentifier.toUtf8() + "</string>\n</dict></plist>\n";
}

}  // namespace assettest
