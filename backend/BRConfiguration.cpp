#include "backend/BRConfiguration.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backend/BRRestfulBrumla.h"
#include "platform/foundation/Log.h"

namespace {

constexpr qint64 kMaxFileSize = 64 * 1024;

std::optional<BRConfiguration> refuse(QString *reason, const QString &text) {
    if (reason) {
        *reason = text;
    }
    return std::nullopt;
}

}  // namespace

QString BRConfiguration::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/pivora/backend.json");
}

std::optional<BRConfiguration> BRConfiguration::load(const QString &path, QString *reason) {
    // One descriptor for the checks and the read, so the file checked is the file read; a
    // pipe put in its place does not block the open.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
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
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        return refuse(reason, QStringLiteral("%1 is not a JSON object").arg(path));
    }
    const QJsonObject object = document.object();
    BRConfiguration configuration;
    const struct {
        const char *key;
        QString *value;
    } members[] = {{"api_key", &configuration.apiKey},
                   {"api_secret", &configuration.apiSecret},
                   {"base_url", &configuration.baseUrl},
                   {"agent_name", &configuration.agentName}};
    for (const auto &member : members) {
        *member.value = object.value(QLatin1String(member.key)).toString();
        if (member.value->isEmpty()) {
            return refuse(
                reason,
                QStringLiteral("%1 has no text \"%2\"").arg(path, QLatin1String(member.key)));
        }
    }
    if (!BRRestfulBase::isAllowedServiceUrl(QUrl(configuration.baseUrl, QUrl::StrictMode))) {
        return refuse(reason, QStringLiteral("%1: \"base_url\" must be an https address (http "
                                             "only to this machine), without user or password")
                                  .arg(path));
    }
    return configuration;
}

bool BRConfiguration::setupClient(const QString &path) {
    QString reason;
    const std::optional<BRConfiguration> configuration = load(path, &reason);
    if (!configuration) {
        logLine("Backend registration is off: %s", qUtf8Printable(reason));
        return false;
    }
    BRRestfulBrumla::setupAPIKey(configuration->apiKey, configuration->apiSecret,
                                 configuration->baseUrl, QStringLiteral("application/json"),
                                 configuration->agentName);
    return true;
}
