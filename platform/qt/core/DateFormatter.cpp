#include "platform/qt/core/DateFormatter.h"

DateFormatter::DateFormatter(QString pattern, QLocale locale)
    : pattern_(std::move(pattern)), locale_(std::move(locale)), systemTimeZone_(true) {}

DateFormatter::DateFormatter(QString pattern, QLocale locale, QTimeZone timeZone)
    : pattern_(std::move(pattern)),
      locale_(std::move(locale)),
      timeZone_(std::move(timeZone)),
      systemTimeZone_(false) {}

QString DateFormatter::stringFromDate(const QDateTime &date) const {
    if (!date.isValid()) {
        return {};
    }
    // Read as the system time zone when it is asked for, so a change of zone reaches it.
    const QDateTime local = systemTimeZone_ ? date.toLocalTime() : date.toTimeZone(timeZone_);
    return locale_.toString(local, pattern_);
}
