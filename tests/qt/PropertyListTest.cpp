/*
 * Checks PropertyList's write, read, normalized and isValid on Qt variant trees. A sample tree
 * holding one value of each kind is written in binary form and must read back equal as a whole,
 * and a small map written as XML must read back equal too. normalized is checked for the types it
 * converts into. A list of values that no property list can hold must be refused by isValid, write
 * and normalized alike, and malformed bytes must give an invalid result together with an error
 * text.
 */
#include <QDateTime>
#include <QPoint>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

#include "platform/qt/core/PropertyList.h"

namespace {

// One value of each kind the round trip covers: text with markup characters, a control character,
// a tab and a newline, an empty text, both 64-bit integer limits, a real, both booleans, raw bytes
// that include a zero byte, two UTC times carrying milliseconds, a list that nests an empty list,
// and a nested map.
QVariantMap sampleTree() {
    return {
        {QStringLiteral("text"), QStringLiteral("é 😀 <&> \x01\t line\nbreak")},
        {QStringLiteral("empty"), QStringLiteral("")},
        {QStringLiteral("int"), qlonglong(-5)},
        {QStringLiteral("min"), std::numeric_limits<qlonglong>::min()},
        {QStringLiteral("max"), std::numeric_limits<qlonglong>::max()},
        {QStringLiteral("real"), 2.5},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("data"), QByteArray("\x00\xff\x10", 3)},
        {QStringLiteral("date"),
         QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58, 123), QTimeZone::utc())},
        {QStringLiteral("old date"),
         QDateTime(QDate(1999, 6, 1), QTime(12, 0, 0, 7), QTimeZone::utc())},
        {QStringLiteral("list"), QVariantList{qlonglong(1), QStringLiteral("two"), QVariantList{}}},
        {QStringLiteral("dict"), QVariantMap{{QStringLiteral("inner"), qlonglong(3)}}},
    };
}

TEST(PropertyList, BinaryFormRoundTripsEveryKind) {
    const QVariantMap tree = sampleTree();
    const QByteArray bytes = PropertyList::write(tree, PropertyList::Format::Binary);
    ASSERT_FALSE(bytes.isEmpty());
    // Binary output is recognised by its leading magic text, so this shows that Format::Binary was
    // honoured and not silently replaced by XML.
    EXPECT_TRUE(bytes.startsWith("bplist"));
    QString error;
    const QVariant back = PropertyList::read(bytes, &error);
    EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
    // Comparing the whole tree at once also checks the types that come back: integers as
    // qlonglong, times in UTC with their milliseconds, and the empty nested list kept.
    EXPECT_EQ(back, QVariant(tree));
}

TEST(PropertyList, XmlFormIsReadBack) {
    const QVariantMap tree{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("tv.taldor.rec")},
                           {QStringLiteral("n"), qlonglong(42)}};
    const QByteArray xml = PropertyList::write(tree, PropertyList::Format::Xml);
    EXPECT_TRUE(xml.contains("<key>CFBundleIdentifier</key>"));
    EXPECT_EQ(PropertyList::read(xml), QVariant(tree));
}

TEST(PropertyList, NormalizedGivesWhatTheFileGivesBack) {
    // normalized turns an int into LongLong, a string list into a variant list and a hash into a
    // map, so a value compares equal to what reading the written file returns.
    EXPECT_EQ(PropertyList::normalized(int(7)).typeId(), QMetaType::LongLong);
    EXPECT_EQ(PropertyList::normalized(QStringList{QStringLiteral("a")}),
              QVariant(QVariantList{QStringLiteral("a")}));
    const QVariantHash hash{{QStringLiteral("k"), true}};
    EXPECT_EQ(PropertyList::normalized(hash), QVariant(QVariantMap{{QStringLiteral("k"), true}}));
}

TEST(PropertyList, RefusesWhatAPropertyListCannotHold) {
    const QString withNul = QString(QStringLiteral("a")) + QChar(u'\0') + QStringLiteral("b");
    // Each entry is refused for its own reason: no value, a type with no property list form, a NUL
    // inside a text or inside a key, an unsupported value nested in a list, an unsigned value
    // beyond qlonglong's range, two times far outside the accepted range, a fractional time just
    // below a boundary, and an invalid time.
    const QVariant refused[] = {
        QVariant(),
        QVariant(QPoint(1, 2)),
        QVariant(withNul),
        QVariant(QVariantMap{{withNul, true}}),
        QVariant(QVariantList{QVariant(QPoint())}),
        QVariant(std::numeric_limits<qulonglong>::max()),
        QVariant(QDateTime(QDate(1900, 1, 1), QTime(0, 0), QTimeZone::utc())),
        QVariant(QDateTime(QDate(2100, 1, 1), QTime(0, 0), QTimeZone::utc())),
        // The one second before 2001 that libplist reads back without its sign.
        QVariant(QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59, 500), QTimeZone::utc())),
        QVariant(QDateTime()),
    };
    for (const QVariant &value : refused) {
        EXPECT_FALSE(PropertyList::isValid(value)) << value.typeName();
        EXPECT_TRUE(PropertyList::write(value).isEmpty());
        EXPECT_FALSE(PropertyList::normalized(value).isValid());
    }
    // The whole-second value next to the refused half-second one is accepted, so the refusal
    // depends on the fraction and not on the second itself.
    EXPECT_TRUE(
        PropertyList::isValid(QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59), QTimeZone::utc())));
}

TEST(PropertyList, GarbageIsNoPropertyList) {
    // No bytes, plain text, a binary header followed by junk, and an XML document cut off inside a
    // dict; each must give an invalid variant and a nonempty error.
    for (const QByteArray &bytes :
         {QByteArray(), QByteArray("hello"), QByteArray("bplist00\xff\xff"),
          QByteArray("<plist><dict><key>a</key>")}) {
        QString error;
        EXPECT_FALSE(PropertyList::read(bytes, &error).isValid());
        EXPECT_FALSE(error.isEmpty());
    }
}

}  // namespace
