/*
 * Decides whether a start command's output address may be written. For a file, it also decides
 * which folder and name bytes the host then creates. checkOutputUrl() requires a QString without
 * control characters and splits it. It sends file: addresses to checkFile() and rtmp:/rtmps:
 * addresses to a host check, and refuses everything else. Each refusal carries a reason and a
 * loggable form. That form is empty where the text itself is not fit for the log.
 */
#include "app/host/OutputUrlCheck.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "platform/foundation/Url.h"
#include "platform/foundation/UrlRedaction.h"

namespace {

struct Parts {
    QString scheme;     // lower case
    QString authority;  // after "//", before the path; empty when there is none
    bool hasAuthority = false;
    QString rest;  // the path, query and fragment, still encoded
};

// Splits "scheme://authority/rest"; false when there is no scheme.
bool split(const QString &text, Parts *parts) {
    // The parse only gates the split. The pieces are cut from the text itself, with the scheme
    // being whatever comes before its first colon.
    const std::optional<Url> url = Url::URLWithString(text.toStdString());
    if (!url) {
        return false;
    }
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    parts->scheme = text.left(colon).toLower();
    QString after = text.mid(colon + 1);
    parts->hasAuthority = after.startsWith(QLatin1String("//"));
    if (parts->hasAuthority) {
        after = after.mid(2);
        qsizetype end = after.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
        if (end < 0) {
            end = after.size();
        }
        parts->authority = after.left(end);
        parts->rest = after.mid(end);
    } else {
        parts->rest = after;
    }
    return true;
}

// "user:password@host:port" without the user and password.
QString hostOf(const QString &authority) {
    // The last "@" counts, so "u:p@h:1935" gives "h:1935".
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? authority : authority.mid(at + 1);
}

bool hasControlCharacter(const QString &text) {
    for (const QChar c : text) {
        // This catches NUL, tab, CR, LF and DEL. Characters from 0x80 up pass.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return true;
        }
    }
    return false;
}

OutputUrlCheck refused(const QString &reason, const QString &loggable) {
    return {false, reason, loggable, {}, {}};
}

OutputUrlCheck checkFile(const QString &text, const Parts &parts, const QString &recordingsDir) {
    if (parts.hasAuthority && !parts.authority.isEmpty() &&
        parts.authority.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
        return refused(QStringLiteral("a file URL of another host"), parts.authority);
    }
    const std::optional<Url> url = Url::URLWithString(text.toStdString());
    // The bytes that are created are the bytes judged here: a path that is not valid UTF-8
    // would be judged with its invalid bytes replaced, and another name created.
    const std::string bytes = url->path();
    const QString path = QString::fromStdString(bytes);
    // Only valid UTF-8 survives the round trip through QString unchanged.
    if (path.toStdString() != bytes) {
        return refused(QStringLiteral("a path that is not valid UTF-8"), QString());
    }
    if (path.contains(QChar(u'\0'))) {
        return refused(QStringLiteral("a NUL in the path"), QString());
    }
    // Decoded line breaks would forge log lines and make file names nobody can type.
    if (hasControlCharacter(path)) {
        return refused(QStringLiteral("control characters in the path"), QString());
    }
    if (!path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/'))) {
        return refused(QStringLiteral("not the absolute path of a file"), path);
    }
    // Empty parts are skipped, so "/rec//a.mp4" gives "rec" and "a.mp4".
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.contains(QLatin1String(".."))) {
        return refused(QStringLiteral("\"..\" in the path"), path);
    }
    const QString name = components.isEmpty() ? QString() : components.last();
    if (name.isEmpty() || name == QLatin1String(".")) {
        return refused(QStringLiteral("no file name"), path);
    }

    // Compared after following every link, so that neither a link among the folders above the
    // file nor a second spelling of the folder can lead somewhere else.
    const QString folder = QFileInfo(recordingsDir).canonicalFilePath();
    // The name is cut off with its slash kept, so "/rec/a.mp4" gives "/rec/". A folder that does
    // not exist canonicalizes to empty and never matches.
    const QString parent = QFileInfo(path.left(path.size() - name.size())).canonicalFilePath();
    if (folder.isEmpty()) {
        return refused(QStringLiteral("the recordings folder %1 is missing").arg(recordingsDir),
                       path);
    }
    if (parent != folder) {
        return refused(QStringLiteral("not a file in the recordings folder %1").arg(folder), path);
    }

    // Recordings are never overwritten, and nothing else is written through.
    struct stat info {};
    const QByteArray folderBytes = QFile::encodeName(folder);
    const QByteArray nameBytes = name.toUtf8();
    // lstat does not follow a final link, so even a dangling link is caught. Only a failing lstat
    // lets the name through.
    if (lstat((folderBytes + '/' + nameBytes).constData(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            return refused(QStringLiteral("a link stands in the file's place"), path);
        }
        if (!S_ISREG(info.st_mode)) {
            return refused(QStringLiteral("something other than a file stands in its place"), path);
        }
        return refused(QStringLiteral("the file exists already, and recordings are never "
                                      "overwritten"),
                       path);
    }
    // These are the exact bytes judged above, so OutputFile::create() creates what was checked.
    OutputUrlCheck accepted{true, QString(), path, {}, {}};
    accepted.folder = folderBytes;
    accepted.fileName = nameBytes;
    return accepted;
}

}  // namespace

QString loggableUrl(const QString &text) {
    return QString::fromStdString(redactedOutputUrl(text.toStdString()));
}

OutputUrlCheck checkOutputUrl(const QVariant &value, const QString &recordingsDir) {
    // Text must arrive as a QString. An invalid QVariant is reported as no address.
    if (value.metaType() != QMetaType::fromType<QString>()) {
        return refused(value.isValid() ? QStringLiteral("the address is not a text")
                                       : QStringLiteral("no address"),
                       QString());
    }
    const QString text = value.toString();
    // This check runs before anything is logged, so this refusal shows none of the text.
    if (hasControlCharacter(text)) {
        return refused(QStringLiteral("control characters in the address"), QString());
    }
    Parts parts;
    if (!split(text, &parts)) {
        return refused(QStringLiteral("not an absolute URL"), loggableUrl(text));
    }
    if (parts.scheme == QLatin1String("file")) {
        return checkFile(text, parts, recordingsDir);
    }
    const QString loggable = loggableUrl(text);
    if (parts.scheme == QLatin1String("rtmp") || parts.scheme == QLatin1String("rtmps")) {
        if (!parts.hasAuthority || hostOf(parts.authority).isEmpty()) {
            return refused(QStringLiteral("an RTMP address without a host"), loggable);
        }
        return {true, QString(), loggable, {}, {}};
    }
    return refused(QStringLiteral("only files in the recordings folder and rtmp: or rtmps: "
                                  "addresses are written"),
                   loggable);
}
