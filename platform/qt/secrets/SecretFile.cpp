#include "platform/qt/secrets/SecretFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>

#include <cstring>

#include "platform/foundation/Log.h"

namespace {

// How long a change waits for another process to finish its own.
constexpr int kLockTimeoutMs = 10000;

enum class ReadResult { Read, Missing, Broken, Failed };

void setMessage(QString *message, const QString &text) {
    if (message != nullptr) {
        *message = text;
    }
}

QString errnoText(const QString &what, const QString &path) {
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(strerror(errno)));
}

ReadResult readItems(const QString &path, QJsonObject *items, QString *message) {
    *items = {};
    const QByteArray name = QFile::encodeName(path);
    const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            return ReadResult::Missing;
        }
        setMessage(message, errnoText(QStringLiteral("can't open"), path));
        return ReadResult::Failed;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        setMessage(message, QStringLiteral("%1 is not a file of this user's").arg(path));
        return ReadResult::Failed;
    }
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            setMessage(message, errnoText(QStringLiteral("can't read"), path));
            close(fd);
            return ReadResult::Failed;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, got);
    }
    close(fd);
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) {
        setMessage(message, QStringLiteral("%1 is not a JSON object").arg(path));
        return ReadResult::Broken;
    }
    *items = document.object();
    return ReadResult::Read;
}

// The folder exists, is this user's own and only this user may enter it.
bool prepareFolder(const QString &folder, QString *message) {
    const QByteArray name = QFile::encodeName(folder);
    QDir().mkpath(QFileInfo(folder).absolutePath());
    if (mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        setMessage(message, errnoText(QStringLiteral("can't make the folder"), folder));
        return false;
    }
    struct stat info {};
    if (lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        setMessage(message, QStringLiteral("%1 is not a folder of this user's").arg(folder));
        return false;
    }
    if ((info.st_mode & 07777) != 0700 && chmod(name.constData(), 0700) != 0) {
        setMessage(message, errnoText(QStringLiteral("can't make private"), folder));
        return false;
    }
    return true;
}

bool writeAll(int fd, const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.constData() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += wrote;
    }
    return true;
}

// New files that a writer crashed before renaming: they may hold secrets removed since. Called
// under the lock, when no other writer has one under way.
void removeLeftovers(const QString &folder) {
    const QStringList names = QDir(folder).entryList({QStringLiteral(".secrets-??????")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        unlink(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
    }
}

// A new file of mode 0600 beside the old one, renamed over it once it is complete.
bool writeItems(const QString &path, const QJsonObject &items, QString *message) {
    const QString folder = QFileInfo(path).absolutePath();
    QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.secrets-XXXXXX"));
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        setMessage(message, errnoText(QStringLiteral("can't write in"), folder));
        return false;
    }
    const QByteArray bytes = QJsonDocument(items).toJson(QJsonDocument::Compact);
    bool written = fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && fsync(fd) == 0;
    int writeErrno = errno;
    if (close(fd) != 0 && written) {
        written = false;
        writeErrno = errno;
    }
    if (!written) {
        errno = writeErrno;
        setMessage(message, errnoText(QStringLiteral("can't write"), path));
        unlink(temporary.constData());
        return false;
    }
    if (rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        setMessage(message, errnoText(QStringLiteral("can't replace"), path));
        unlink(temporary.constData());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int folderFd =
        open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

}  // namespace

SecretFile::SecretFile(QString path) : path_(std::move(path)) {}

QString SecretFile::defaultPath() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/pivora/secrets/secrets.json");
}

bool SecretFile::store(const QString &service, const QByteArray &secret, QString *message) {
    std::lock_guard lock(mutex_);
    return changeLocked(service, QJsonValue(QString::fromLatin1(secret.toBase64())), message);
}

bool SecretFile::remove(const QString &service, QString *message) {
    std::lock_guard lock(mutex_);
    return changeLocked(service, std::nullopt, message);
}

bool SecretFile::markRemoved(const QString &service, QString *message) {
    std::lock_guard lock(mutex_);
    return changeLocked(service, QJsonValue(QJsonValue::Null), message);
}

std::optional<QByteArray> SecretFile::lookup(const QString &service, bool *failed, QString *message,
                                             bool *held) const {
    if (failed != nullptr) {
        *failed = false;
    }
    if (held != nullptr) {
        *held = false;
    }
    std::lock_guard lock(mutex_);
    QJsonObject items;
    const ReadResult result =
        path_.isEmpty() ? ReadResult::Missing : readItems(path_, &items, message);
    if (result == ReadResult::Missing || result == ReadResult::Read) {
        const auto found = items.constFind(service);
        if (found == items.constEnd()) {
            return std::nullopt;
        }
        if (found->isNull()) {
            if (held != nullptr) {
                *held = true;
            }
            return std::nullopt;
        }
        if (const auto secret = QByteArray::fromBase64Encoding(
                found->toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            found->isString() && secret) {
            if (held != nullptr) {
                *held = true;
            }
            return *secret;
        }
        setMessage(message,
                   QStringLiteral("the secret of %1 in %2 is not base64").arg(service, path_));
    }
    if (failed != nullptr) {
        *failed = true;
    }
    return std::nullopt;
}

bool SecretFile::changeLocked(const QString &service, const std::optional<QJsonValue> &value,
                              QString *message) {
    if (path_.isEmpty()) {
        setMessage(message, QStringLiteral("no data folder for the secrets file"));
        return false;
    }
    QJsonObject items;
    // Nothing to remove needs no folder and no write.
    if (!value) {
        const ReadResult result = readItems(path_, &items, message);
        if (result == ReadResult::Missing ||
            (result == ReadResult::Read && !items.contains(service))) {
            return true;
        }
    }
    if (!prepareFolder(QFileInfo(path_).absolutePath(), message)) {
        return false;
    }
    QLockFile lockFile(path_ + QStringLiteral(".lock"));
    if (!lockFile.tryLock(kLockTimeoutMs)) {
        setMessage(message, QStringLiteral("%1 is locked by another process").arg(path_));
        return false;
    }
    removeLeftovers(QFileInfo(path_).absolutePath());
    switch (readItems(path_, &items, message)) {
        case ReadResult::Read:
        case ReadResult::Missing:
            break;
        case ReadResult::Failed:
            return false;
        case ReadResult::Broken: {
            // Kept aside rather than overwritten, so that nothing in it is lost for good.
            const QString aside = path_ + QStringLiteral(".broken");
            if (::rename(QFile::encodeName(path_).constData(),
                         QFile::encodeName(aside).constData()) != 0) {
                setMessage(message, errnoText(QStringLiteral("can't move aside"), path_));
                return false;
            }
            logLine("Secret store: kept the unreadable %s as %s", qPrintable(path_),
                    qPrintable(aside));
            items = {};
            break;
        }
    }
    if (value) {
        items.insert(service, *value);
    } else {
        items.remove(service);
    }
    return writeItems(path_, items, message);
}
