/*
 * Converts between camelCase property names and snake_case JSON keys, with a process-wide switch
 * deciding whether the two mapping functions convert at all. Example: "imageURL2x" becomes
 * "image_u_r_l_2x", which converts back to "imageURL2x".
 */
#include "platform/qt/json/JSONKeyMapper.h"

#include <QStringList>
#include <atomic>

namespace {

// Atomic so any thread can flip or read it; false keeps keys equal to property names.
std::atomic<bool> snakeCase{false};

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

void JSONKeyMapper::useSnakeCaseKeys() {
    snakeCase.store(true);
}

void JSONKeyMapper::usePropertyNames() {
    snakeCase.store(false);
}

bool JSONKeyMapper::isSnakeCase() {
    return snakeCase.load();
}

QString JSONKeyMapper::jsonKeyFromPropertyName(const QString &propertyName) {
    return isSnakeCase() ? snakeCaseFromCamelCase(propertyName) : propertyName;
}

QString JSONKeyMapper::propertyNameFromJSONKey(const QString &jsonKey) {
    return isSnakeCase() ? camelCaseFromSnakeCase(jsonKey) : jsonKey;
}

QString JSONKeyMapper::snakeCaseFromCamelCase(const QString &name) {
    QString key;
    key.reserve(name.size() + 8);
    bool inDigits = false;
    for (const QChar c : name) {
        if (c.isUpper()) {
            key += u'_';
            key += c.toLower();
            inDigits = false;
        } else if (isAsciiDigit(c)) {
            // Only the first digit of a run gets an underscore: "point12" becomes "point_12".
            if (!inDigits) {
                key += u'_';
            }
            key += c;
            inDigits = true;
        } else {
            key += c;
            inDigits = false;
        }
    }
    return key;
}

QString JSONKeyMapper::camelCaseFromSnakeCase(const QString &key) {
    // A key without underscores is returned as it is, so "HTML" keeps its case.
    if (!key.contains(u'_')) {
        return key;
    }
    QString name;
    name.reserve(key.size());
    // Empty parts from leading or doubled underscores are dropped, so "__a__b" gives "aB".
    for (const QString &word : key.split(u'_', Qt::SkipEmptyParts)) {
        name += word.left(1).toUpper();
        name += word.mid(1).toLower();
    }
    // A key of underscores only, such as "__", leaves name empty.
    if (!name.isEmpty()) {
        name[0] = name[0].toLower();
    }
    return name;
}
