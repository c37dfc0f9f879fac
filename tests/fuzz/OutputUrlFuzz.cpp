// The output address check over any text, against a sandbox recordings folder that holds the
// things an address must not reach through: a link out of the folder in a file's place, a
// link to a folder outside, a subfolder, a file with a second name, and a file outside.
// The sandbox has a fixed place so that the seed addresses can name it.
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QVariant>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/host/OutputUrlCheck.h"

namespace {

const QString kSandbox = QStringLiteral("/tmp/pivora-fuzz-url");
const QString kRecordings = kSandbox + QStringLiteral("/rec");

void touch(const QString &path) {
    QFile file(path);
    if (!file.exists() && !file.open(QIODevice::WriteOnly)) {
        abort();
    }
}

void makeSandbox() {
    QDir().mkpath(kRecordings + QStringLiteral("/sub"));
    QDir().mkpath(kSandbox + QStringLiteral("/outside"));
    touch(kSandbox + QStringLiteral("/outside/secret.mov"));
    touch(kRecordings + QStringLiteral("/clip.mov"));
    touch(kRecordings + QStringLiteral("/twice.mov"));
    const QByteArray rec = QFile::encodeName(kRecordings);
    // Already there from an earlier run when these fail.
    (void)symlink("../outside/secret.mov", (rec + "/link.mov").constData());
    (void)symlink("../outside", (rec + "/out").constData());
    (void)link((rec + "/twice.mov").constData(), (rec + "/sub/second.mov").constData());
}

bool hasControlCharacter(const QString &text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    makeSandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const OutputUrlCheck check = checkOutputUrl(QVariant(text), kRecordings);
    // Log lines can not be forged through what the check hands to the log.
    if (hasControlCharacter(check.loggable)) {
        abort();
    }
    loggableUrl(text);
    if (!check.accepted) {
        return 0;
    }
    if (check.loggable.startsWith(QLatin1String("rtmp://")) ||
        check.loggable.startsWith(QLatin1String("rtmps://"))) {
        return 0;
    }
    // An accepted file is a new name, or a plain file of one name, right inside the folder.
    const QFileInfo file(check.loggable);
    if (!file.isAbsolute() ||
        QFileInfo(file.path()).canonicalFilePath() != QFileInfo(kRecordings).canonicalFilePath()) {
        abort();
    }
    struct stat info {};
    if (lstat(QFile::encodeName(check.loggable).constData(), &info) == 0 &&
        (!S_ISREG(info.st_mode) || info.st_nlink != 1)) {
        abort();
    }
    return 0;
}
