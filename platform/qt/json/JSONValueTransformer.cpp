/*
 * Converts dates to and from the text that JSON carries, through a process-wide pair of functions
 * that can be installed, falling back to a built-in fixed format. The installed pair sits behind a
 * mutex as a shared pointer to const, so each caller copies the pointer under the lock and runs
 * the functions without it, and a concurrent setDateConversion or useDefaultDateConversion cannot
 * destroy them mid-call. An installed pair with an empty function falls back to the default for
 * that direction only.
 */
#include "platform/qt/json/JSONValueTransformer.h"

#include <QRegularExpression>
#include <memory>
#include <mutex>

namespace {

struct DateConversion {
    JSONValueTransformer::DateFromString fromString;
    JSONValueTransformer::StringFromDate toString;
};

std::mutex conversionMutex;
std::shared_ptr<const DateConversion> installed;

std::shared_ptr<const DateConversion> currentConversion() {
    std::lock_guard lock(conversionMutex);
    return installed;
}

// The format has a four-digit year, so only years 1 to 9999 count as having text, both on read and
// on write.
bool hasTextForm(const QDate &date) {
    return date.year() >= 1 && date.year() <= 9999;
}

QString digits(int value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

}  // namespace

void JSONValueTransformer::setDateConversion(DateFromString fromString, StringFromDate toString) {
    auto conversion = std::make_shared<DateConversion>(
        DateConversion{std::move(fromString), std::move(toString)});
    std::lock_guard lock(conversionMutex);
    installed = std::move(conversion);
}

void JSONValueTransformer::useDefaultDateConversion() {
    std::lock_guard lock(conversionMutex);
    installed.reset();
}

std::optional<QDateTime> JSONValueTransformer::dateFromString(const QString &text) {
    const auto conversion = currentConversion();
    if (conversion && conversion->fromString) {
        return conversion->fromString(text);
    }
    return dateFromDefaultText(text);
}

QString JSONValueTransformer::stringFromDate(const QDateTime &date) {
    const auto conversion = currentConversion();
    if (conversion && conversion->toString) {
        return conversion->toString(date);
    }
    return defaultTextFromDate(date);
}

std::optional<QDateTime> JSONValueTransformer::dateFromDefaultText(const QString &text) {
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})([+-])(\d{2})(\d{2})$)"));
    // \d matches any decimal digit of Unicode; the form has ASCII digits only.
    for (const QChar c : text) {
        // This check makes QRegularExpression's Unicode \d accept only the ASCII digits that toInt
        // below reads.
        if (c.unicode() > 0x7f) {
            return std::nullopt;
        }
    }
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto number = [&match](int group) { return match.capturedView(group).toInt(); };
    // QDate and QTime reject values the pattern lets through, such as 2021-02-30 or hour 24. The
    // offset's ranges are checked by hand.
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6), number(7));
    const int offsetHours = number(9);
    const int offsetMinutes = number(10);
    if (!date.isValid() || !time.isValid() || offsetHours > 23 || offsetMinutes > 59) {
        return std::nullopt;
    }
    const int sign = match.capturedView(8) == u"-" ? -1 : 1;
    const int offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    // The offset is subtracted to get UTC. "2021-03-04T10:00:00.000+0130" has an offset of 5400
    // seconds and gives 08:30 UTC.
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    // The shift can leave the writable years. For example, "0001-01-01T00:00:00.000+0100" lands in
    // year 0 and is refused, so every date read can be written back.
    if (!utc.isValid() || !hasTextForm(utc.date())) {
        return std::nullopt;
    }
    return utc;
}

// Always writes UTC with "+0000". An invalid date or a year outside 1 to 9999 gives a null
// QString, which the registry's dateToJSON treats as absent.
QString JSONValueTransformer::defaultTextFromDate(const QDateTime &date) {
    if (!date.isValid()) {
        return {};
    }
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    if (!hasTextForm(day)) {
        return {};
    }
    return digits(day.year(), 4) + u'-' + digits(day.month(), 2) + u'-' + digits(day.day(), 2) +
           u'T' + digits(time.hour(), 2) + u':' + digits(time.minute(), 2) + u':' +
           digits(time.second(), 2) + u'.' + digits(time.msec(), 3) + QStringLiteral("+0000");
}
