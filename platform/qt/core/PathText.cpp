/*
 * Splits path text into components and joins components back, and builds the other helpers on that
 * pair: the last-component and extension helpers go through components(), and joining goes through
 * appendingComponent(). The results depend only on the text. safeFileName() ends by checking its
 * result with isSafeFileName(), and numberedFileName() uses extension() and deletingExtension().
 */
#include "platform/qt/core/PathText.h"

#include <algorithm>

namespace PathText {

QStringList components(const QString &path) {
    QStringList result;
    // The leading slash becomes its own "/" component, so absolute and relative paths still differ
    // after splitting.
    if (path.startsWith(QLatin1Char('/'))) {
        result.append(QStringLiteral("/"));
    }
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        result.append(part);
    }
    return result;
}

QString withComponents(const QStringList &components) {
    QString path;
    for (const QString &component : components) {
        // A "/" counts only as the first output. One found later is dropped, so {"a", "/", "b"}
        // gives "a/b".
        if (component == QLatin1String("/")) {
            if (path.isEmpty()) {
                path = component;
            }
            continue;
        }
        path = appendingComponent(path, component);
    }
    return path;
}

QString lastComponent(const QString &path) {
    const QStringList parts = components(path);
    return parts.isEmpty() ? QString(QLatin1String("")) : parts.last();
}

QString deletingLastComponent(const QString &path) {
    QStringList parts = components(path);
    // A path that is empty or only the root has no parent. It gives "" or "/" instead of losing
    // its only component.
    if (parts.isEmpty() || parts == QStringList{QStringLiteral("/")}) {
        return parts.isEmpty() ? QString(QLatin1String("")) : QStringLiteral("/");
    }
    // "/a/b.mov" gives {"/", "a", "b.mov"}; dropping the last leaves {"/", "a"}, which joins to
    // "/a".
    parts.removeLast();
    return withComponents(parts);
}

QString appendingComponent(const QString &path, const QString &name) {
    if (path.isEmpty()) {
        return name;
    }
    // A folder that already ends in a slash, such as the root "/", gets no second one.
    if (path.endsWith(QLatin1Char('/'))) {
        return path + name;
    }
    return path + QLatin1Char('/') + name;
}

QString extension(const QString &path) {
    const QString name = lastComponent(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot <= 0 covers both no dot (-1) and a leading dot (0). "a." has a dot at 1, and mid(2)
    // gives "".
    if (dot <= 0 || name == QLatin1String("/")) {
        return QString(QLatin1String(""));
    }
    return name.mid(dot + 1);
}

QString deletingExtension(const QString &path) {
    QString trimmed = path;
    // Trailing slashes are cut first, though never the lone "/", so the end of the text lines up
    // with the last component. "/a/b.tar.gz/" trims to "/a/b.tar.gz"; the dot is at 5 in
    // "b.tar.gz", so 8 - 5 = 3 characters go, leaving "/a/b.tar".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    const QString name = lastComponent(trimmed);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // With no extension the path comes back as given, trailing slashes included.
    if (dot <= 0) {
        return path;
    }
    return trimmed.left(trimmed.size() - (name.size() - dot));
}

QString appendingExtension(const QString &path, const QString &extension) {
    return path + QLatin1Char('.') + extension;
}

bool isSafeFileName(const QString &name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

QString safeFileName(const QString &name) {
    QString safe = name;
    for (QChar &character : safe) {
        const QChar::Category category = character.category();
        if (character == QLatin1Char('/') || category == QChar::Other_Control ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            character = QLatin1Char('_');
        }
    }
    constexpr qsizetype kMaxBytes = 200;
    // Characters are cut from the end until the UTF-8 form fits. A trailing low surrogate takes
    // its high half with it, so no half pair is left.
    while (safe.toUtf8().size() > kMaxBytes) {
        safe.chop(safe.size() >= 2 && safe.back().isLowSurrogate() ? 2 : 1);
    }
    // Replacement and cutting can still leave "", "." or ".."; each of these gives a null string.
    return isSafeFileName(safe) ? safe : QString();
}

QString numberedFileName(const QString &name, int number) {
    // Any number below 2 gives the name unchanged, including 0 and negative numbers.
    if (number < 2) {
        return name;
    }
    const QString ext = extension(name);
    // "take.mov" with 3 has the extension "mov" and the base "take", giving "take 3.mov". "notes"
    // has no extension, giving "notes 3".
    return ext.isEmpty()
               ? QStringLiteral("%1 %2").arg(name).arg(number)
               : QStringLiteral("%1 %2.%3").arg(deletingExtension(name)).arg(number).arg(ext);
}

}  // namespace PathText
