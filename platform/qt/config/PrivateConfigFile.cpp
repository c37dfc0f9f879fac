/*
 * Reads a small JSON object from a file only when it is a regular file owned by the effective
 * user, closed to group and others, and at most 64 KiB. Each refusal says why through the optional
 * reason. The file is opened once without following links, and the checks and the read work on
 * that one descriptor. Also decides which service addresses are allowed: https to any host, plain
 * http only to this machine, and none with user info.
 */
#include "platform/qt/config/PrivateConfigFile.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr qint64 kMaxFileSize = 64 * 1024;

// The reason is optional, and callers that pass null get only the empty result.
std::optional<QJsonObject> refuse(QString *reason, const QString &text) {
    if (reason) {
        *reason = text;
    }
    return std::nullopt;
}

}  // namespace

namespace PrivateConfigFile {

std::optional<QJsonObject> readObject(const QString &path, QString *reason) {
    // One descriptor for the checks and the read, so the file checked is the file read; a
    // pipe put in its place does not block the open.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // The ENOENT text begins with "no configuration file", which AppConfiguration::load treats
        // as the ordinary missing file and does not log.
        return refuse(reason, error == ENOENT
                                  ? QStringLiteral("no configuration file at %1").arg(path)
                                  : QStringLiteral("cannot open %1: %2")
                                        .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    struct stat info {};
    QByteArray data;
    QString problem;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = QStringLiteral("%1 is not a regular file").arg(path);
    } else if (info.st_uid != ::geteuid()) {
        problem = QStringLiteral("%1 belongs to another user").arg(path);
    } else if ((info.st_mode & 077) != 0) {
        problem =
            QStringLiteral("%1 is open to group or others; make it private (chmod 600)").arg(path);
    } else if (info.st_size > kMaxFileSize) {
        problem = QStringLiteral("%1 is too large").arg(path);
    } else {
        data.resize(static_cast<qsizetype>(info.st_size));
        qsizetype done = 0;
        // Reads until the recorded size. An interrupted read is retried. End of file or an error
        // stops the loop, and only the bytes read so far are kept.
        while (done < data.size()) {
            const ssize_t n =
                ::read(fd, data.data() + done, static_cast<size_t>(data.size() - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += n;
        }
        data.truncate(done);
    }
    ::close(fd);
    if (!problem.isEmpty()) {
        return refuse(reason, problem);
    }

    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parse);
    // Valid JSON that is not an object, such as an array, is refused as well.
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        return refuse(reason, QStringLiteral("%1 is not a JSON object").arg(path));
    }
    return document.object();
}

bool isAllowedServiceUrl(const QUrl &url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    if (url.scheme() != QLatin1String("http")) {
        return false;
    }
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

}  // namespace PrivateConfigFile
