/*
 * Checks dotted names against D-Bus naming rules and turns them into object paths and
 * interface/member pairs. isWordChar judges one character, isElement one element and isDottedName
 * a name of two or more elements. The public functions combine these with different flags: bus
 * names allow '-', interface and member names do not, and object-path elements may begin with a
 * digit.
 */
#include "platform/qt/dbus/DBusNames.h"

#include <QStringList>

namespace {

// The bus refuses longer names.
constexpr qsizetype kMaxNameLength = 255;

// ASCII letters and '_' pass anywhere, digits pass except in first position, and '-' passes
// anywhere when allowDash is set.
bool isWordChar(QChar c, bool first, bool allowDash) {
    const char16_t u = c.unicode();
    const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
    const bool digit = u >= '0' && u <= '9';
    return letter || (!first && digit) || (allowDash && u == '-');
}

bool isElement(const QString &element, bool digitFirst, bool allowDash) {
    if (element.isEmpty()) {
        return false;
    }
    for (qsizetype i = 0; i < element.size(); ++i) {
        // digitFirst switches off the first-position rule, so a path element such as "2d" passes.
        if (!isWordChar(element[i], i == 0 && !digitFirst, allowDash)) {
            return false;
        }
    }
    return true;
}

bool isDottedName(const QString &name, bool allowDash) {
    // Length counts UTF-16 units of the whole name: 255 passes, 256 is refused.
    if (name.isEmpty() || name.size() > kMaxNameLength) {
        return false;
    }
    const QStringList elements = name.split(QLatin1Char('.'));
    // A name without a dot is one element and is refused; "a..b" yields an empty element, which
    // isElement refuses.
    if (elements.size() < 2) {
        return false;
    }
    for (const QString &element : elements) {
        if (!isElement(element, false, allowDash)) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace DBusNames {

QString objectPathFor(const QString &dottedName) {
    if (dottedName.isEmpty()) {
        return {};
    }
    const QStringList elements = dottedName.split(QLatin1Char('.'));
    for (const QString &element : elements) {
        if (!isElement(element, true, false)) {
            return {};
        }
    }
    // Example: "a.b.center" becomes "/a/b/center".
    return QLatin1Char('/') + elements.join(QLatin1Char('/'));
}

bool splitMember(const QString &dottedName, QString *interfaceName, QString *member) {
    // Splits at the last dot: "a.b.c.Name" gives interface "a.b.c", while "a.Name" fails, as "a"
    // has one element.
    const qsizetype dot = dottedName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return false;
    }
    const QString head = dottedName.left(dot);
    const QString tail = dottedName.mid(dot + 1);
    if (!isValidInterfaceName(head) || !isValidMemberName(tail)) {
        return false;
    }
    *interfaceName = head;
    *member = tail;
    return true;
}

bool isValidBusName(const QString &name) {
    return isDottedName(name, true);
}

bool isValidInterfaceName(const QString &name) {
    return isDottedName(name, false);
}

bool isValidMemberName(const QString &name) {
    return name.size() <= kMaxNameLength && isElement(name, false, false);
}

}  // namespace DBusNames
