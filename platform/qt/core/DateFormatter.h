#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

// Turns instants into text with a fixed pattern (Qt's date-format letters: "yyyy" the calendar
// year, "MM", "dd", "HH" the 24-hour hour, "mm", "ss", "zzz" the milliseconds), a locale and a
// time zone. Immutable once made, so one formatter may serve several threads at once.
class DateFormatter {
public:
    // The system time zone.
    DateFormatter(QString pattern, QLocale locale);
    DateFormatter(QString pattern, QLocale locale, QTimeZone timeZone);

    // Empty (null) for an invalid instant.
    QString stringFromDate(const QDateTime &date) const;

    const QString &pattern() const { return pattern_; }
    const QLocale &locale() const { return locale_; }

private:
    QString pattern_;
    QLocale locale_;
    QTimeZone timeZone_;
    bool systemTimeZone_;
};
