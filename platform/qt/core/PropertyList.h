#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Property lists as QVariant trees: text (QString), integer (qlonglong), real (double),
// boolean (bool), date (QDateTime in UTC), data (QByteArray), list (QVariantList) and
// dictionary (QVariantMap). Read from and written to the XML and binary forms with libplist.
namespace PropertyList {

enum class Format { Xml, Binary };

// True when the value is made only of the types above (any integer type up to the signed 64-bit
// range, QStringList and QVariantHash included), with dates from December 1932 to January 2069 (the
// range libplist can hold), except the last second before 2001 when it has a fraction (which
// libplist reads back without its sign), and texts and keys free of NUL characters.
bool isValid(const QVariant &value);

// The value as the file would give it back: integers as qlonglong, QStringList as
// QVariantList, QVariantHash as QVariantMap, dates in UTC to the microsecond. Invalid for a
// value that isValid() refuses.
QVariant normalized(const QVariant &value);

// Parses either form. An invalid QVariant and a message in `error` when the bytes are not a
// property list.
QVariant read(const QByteArray &bytes, QString *error = nullptr);

// Serialises a valid value; empty bytes when isValid() refuses it.
QByteArray write(const QVariant &value, Format format = Format::Binary);

}  // namespace PropertyList
