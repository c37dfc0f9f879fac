/*
 * Resolves the application's folders: home comes from environment variables first and the password
 * database last, with trailing slashes trimmed so callers can append "/name"; the temporary folder
 * is taken from the foundation library and decoded into a Qt string.
 */
#include "platform/qt/core/AppContainer.h"

#include <pwd.h>
#include <unistd.h>

#include <QFile>

#include <vector>

#include "platform/foundation/TemporaryDirectory.h"

namespace {

QString withoutTrailingSlash(QString path) {
    // The size check keeps a lone "/" as it is, while "/home/u//" becomes "/home/u".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

QString passwordDatabaseHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit, so a 16384-byte buffer is used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        return QFile::decodeName(found->pw_dir);
    }
    // Any lookup failure, including no entry for this user, gives the root folder.
    return QStringLiteral("/");
}

}  // namespace

namespace AppContainer {

QString homeDirectory() {
    for (const char *variable : {"PIVORA_HOME", "HOME"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty()) {
            return withoutTrailingSlash(value);
        }
    }
    return withoutTrailingSlash(passwordDatabaseHome());
}

QString documentsDirectory() {
    return homeDirectory() + QStringLiteral("/Documents");
}

QString temporaryDirectory() {
    return QFile::decodeName(QByteArray::fromStdString(::temporaryDirectory()));
}

}  // namespace AppContainer
