/*
 * Turns byte counts, durations, counts and dates into short display strings. Sizes use binary
 * units and round up below a gigabyte, durations and counts truncate, and dates go through
 * DateFormatter with the current locale.
 */
#include <QLocale>

#include "platform/qt/core/DateFormatter.h"
#include "utility/NLUtility.h"

namespace {

constexpr quint64 kKilo = quint64(1) << 10;
constexpr quint64 kMega = quint64(1) << 20;
constexpr quint64 kGiga = quint64(1) << 30;

// Ceiling division without the overflow of (bytes + unit - 1) / unit: for 1025 bytes with a unit
// of 1024, that is 1 + 1 = 2.
quint64 roundedUp(quint64 bytes, quint64 unit) {
    return bytes / unit + (bytes % unit != 0 ? 1 : 0);
}

QString formatDate(const QDateTime &date, const QString &pattern) {
    return DateFormatter(pattern, QLocale()).stringFromDate(date);
}

}  // namespace

// Formatted with QString::asprintf, which ignores the C locale: "1.50GB" everywhere.
QString NLUtility::diskSizeToHumanString(quint64 bytes) {
    // 1,572,864 bytes (1.5 MiB) prints "2MB" because MB and KB round up, 1025 prints "2KB", and
    // 1023 prints "1023B".
    if (bytes >= kGiga) {
        return QString::asprintf("%.2fGB", static_cast<double>(bytes) / static_cast<double>(kGiga));
    }
    if (bytes >= kMega) {
        return QString::asprintf("%lluMB",
                                 static_cast<unsigned long long>(roundedUp(bytes, kMega)));
    }
    if (bytes >= kKilo) {
        return QString::asprintf("%lluKB",
                                 static_cast<unsigned long long>(roundedUp(bytes, kKilo)));
    }
    return QString::asprintf("%lluB", static_cast<unsigned long long>(bytes));
}

QString NLUtility::timeToHumanString(quint64 milliseconds) {
    // Whole 64-bit seconds: hours never wrap, however long the duration.
    const quint64 seconds = milliseconds / 1000;
    const quint64 hours = seconds / 3600;
    const quint64 rest = seconds - hours * 3600;
    const quint64 minutes = rest / 60;
    const quint64 secs = rest - minutes * 60;
    // Minutes are not padded below an hour: 65,432 ms is 65 s, printed "1:05". 3,725,000 ms is 1 h
    // 2 min 5 s, printed "1:02:05".
    if (seconds < 3600) {
        return QString::asprintf("%llu:%02llu", static_cast<unsigned long long>(minutes),
                                 static_cast<unsigned long long>(secs));
    }
    return QString::asprintf("%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                             static_cast<unsigned long long>(minutes),
                             static_cast<unsigned long long>(secs));
}

QString NLUtility::numberToHumanString(quint64 count) {
    // Each step truncates: 1,999 gives "1k", 999,999,999 gives "999m", and 1,000,000,000 gives
    // "1b".
    if (count > 999999999) {
        return QString::asprintf("%llub", static_cast<unsigned long long>(count / 1000000000));
    }
    if (count > 999999) {
        return QString::asprintf("%llum", static_cast<unsigned long long>(count / 1000000));
    }
    if (count >= 1000) {
        return QString::asprintf("%lluk", static_cast<unsigned long long>(count / 1000));
    }
    return QString::asprintf("%llu", static_cast<unsigned long long>(count));
}

QString NLUtility::currentDatetimeString() {
    return formatDate(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd_HH:mm:ss"));
}

QString NLUtility::dateToHumanString(const QDateTime &date) {
    return formatDate(date, QStringLiteral("yyyy-MM-dd"));
}
