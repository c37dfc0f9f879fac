/*
 * Case-insensitive text equality built on QString::compare.
 */
#include "media/NSStringComm.h"

bool NSStringComm::isCaseInsensitiveEqualToString(const QString &string, const QString &other) {
    // Qt's compare counts null as equal to empty, so null is refused first.
    if (string.isNull() || other.isNull()) {
        return false;
    }
    return string.compare(other, Qt::CaseInsensitive) == 0;
}
