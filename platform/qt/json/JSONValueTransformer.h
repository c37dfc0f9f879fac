#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

// The process-wide conversion between dates and their JSON text, used by every record class.
// Until a conversion is installed the mapper's own serves: "yyyy-MM-dd'T'HH:mm:ss.SSS" and the
// zone as a sign and four digits, always written in UTC ("2024-03-05T14:07:09.042+0000"), with
// ASCII digits whatever the locale or the time zone of the process. Safe to use from any thread.
class JSONValueTransformer {
public:
    // None when the text is not a date of the form.
    using DateFromString = std::function<std::optional<QDateTime>(const QString &)>;
    // A null text when the date has no text form.
    using StringFromDate = std::function<QString(const QDateTime &)>;

    // Installs the pair for the whole process; an empty function keeps the default for its
    // direction.
    static void setDateConversion(DateFromString fromString, StringFromDate toString);
    static void useDefaultDateConversion();

    // Through the installed pair.
    static std::optional<QDateTime> dateFromString(const QString &text);
    static QString stringFromDate(const QDateTime &date);

    // The default pair. Reads any zone offset of the form and gives the instant in UTC; dates
    // whose UTC year is outside 1 to 9999 have no text form and are not read.
    static std::optional<QDateTime> dateFromDefaultText(const QString &text);
    static QString defaultTextFromDate(const QDateTime &date);
};
