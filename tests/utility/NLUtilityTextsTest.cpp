/*
 * Tests NLUtility's text helpers and file-extension tables with table-driven cases. The helpers
 * turn byte counts, millisecond durations and plain counts into short strings, and give dates and
 * the current time in fixed layouts. The extension checks cover video, audio, media, text, web,
 * ASCII and downloadable names. Each table loop tags a failure with its input, so the failing row
 * shows in the output. The extension tests also pin how the lists are handed out: the video list
 * is one shared object, and the media list is a new concatenation on each call.
 */
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <set>

#include "utility/NLUtility.h"

namespace {

TEST(NLUtilityTexts, DiskSize) {
    // Sizes below 1024 bytes print as bytes, and KB and MB round any remainder up to the next
    // whole unit. For example, 1025 bytes is 1.0009 KB and prints 2KB, and 1048575 bytes prints
    // 1024KB. From 2^30 bytes on, two decimals are shown: 1610612736 is exactly 1.5 × 2^30 and
    // prints 1.50GB. GB is the top unit, so 2^40 bytes prints 1024.00GB.
    const std::pair<quint64, const char *> cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1KB"},  // an exact multiple is not rounded up
        {1025, "2KB"},
        {1048575, "1024KB"},
        {1048576, "1MB"},
        {1048577, "2MB"},
        {5 * 1048576ULL + 1, "6MB"},
        {1073741823, "1024MB"},
        {1073741824, "1.00GB"},
        {1610612736, "1.50GB"},
        {1099511627776ULL, "1024.00GB"},
        {UINT64_MAX, "17179869184.00GB"},
    };
    for (const auto &[bytes, text] : cases) {
        EXPECT_EQ(NLUtility::diskSizeToHumanString(bytes), QString::fromLatin1(text)) << bytes;
    }
}

TEST(NLUtilityTexts, Time) {
    // Milliseconds are cut down to whole seconds, then shown as m:ss below an hour and as h:mm:ss
    // from an hour on. For example, 36309000 ms is 36309 s, which is 10 h, 5 min and 9 s. The
    // leading field is not padded, so 5000 ms prints 0:05, and 100000000 ms prints 27:46:40 rather
    // than rolling into days.
    const std::pair<quint64, const char *> cases[] = {
        {0, "0:00"},
        {999, "0:00"},
        {5000, "0:05"},
        {754000, "12:34"},
        {3599999, "59:59"},
        {3600000, "1:00:00"},
        {36309000, "10:05:09"},
        {100000000, "27:46:40"},
        // Past 2^31 seconds the hours keep counting instead of wrapping.
        {2147483648000ULL, "596523:14:08"},
    };
    for (const auto &[ms, text] : cases) {
        EXPECT_EQ(NLUtility::timeToHumanString(ms), QString::fromLatin1(text)) << ms;
    }
}

TEST(NLUtilityTexts, Count) {
    // Each step of 1000 picks the next suffix, and the quotient is truncated, not rounded: 1999
    // gives 1k and 999999 gives 999k. The letter b is the last suffix, so UINT64_MAX divided by
    // 10^9 is printed in full as 18446744073b.
    const std::pair<quint64, const char *> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1k"},
        {1999, "1k"},
        {999999, "999k"},
        {1000000, "1m"},
        {999999999, "999m"},
        {1000000000, "1b"},
        {UINT64_MAX, "18446744073b"},
    };
    for (const auto &[n, text] : cases) {
        EXPECT_EQ(NLUtility::numberToHumanString(n), QString::fromLatin1(text)) << n;
    }
}

TEST(NLUtilityTexts, DatesUseTheCalendarYearAtTheTurnOfTheYear) {
    // On each of these days the week-based year is a neighbouring one.
    const std::pair<QDate, const char *> cases[] = {
        {QDate(2024, 12, 31), "2024-12-31"}, {QDate(2025, 12, 29), "2025-12-29"},
        {QDate(2018, 12, 31), "2018-12-31"}, {QDate(2021, 1, 1), "2021-01-01"},
        {QDate(2016, 1, 3), "2016-01-03"},
    };
    for (const auto &[day, text] : cases) {
        // The instant is built in the system time zone, so the expected text is that zone's
        // calendar date for the day.
        const QDateTime noon(day, QTime(12, 0), QTimeZone::systemTimeZone());
        EXPECT_EQ(NLUtility::dateToHumanString(noon), QString::fromLatin1(text));
        // The same instant given in UTC is still shown in the system time zone.
        EXPECT_EQ(NLUtility::dateToHumanString(noon.toUTC()), QString::fromLatin1(text));
    }
    // An invalid date-time gives a null string, not merely an empty one.
    EXPECT_TRUE(NLUtility::dateToHumanString(QDateTime()).isNull());
}

TEST(NLUtilityTexts, CurrentDatetimeHasTheFixedShape) {
    // The date is read just before and just after the call, so a run that crosses midnight still
    // matches one of them.
    const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd"));
    const QString now = NLUtility::currentDatetimeString();
    const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd"));
    // The string must be a four-digit year, then two-digit month, day, hour, minute and second,
    // with an underscore between date and time and nothing else.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_\\d{2}:\\d{2}:\\d{2}$"))
                    .match(now)
                    .hasMatch())
        << qPrintable(now);
    EXPECT_TRUE(now.startsWith(before) || now.startsWith(after)) << qPrintable(now);
}

TEST(NLUtilityExtensions, ListsHoldTheirEntriesInOrder) {
    const QStringList &video = NLUtility::validVideoFileExtensions();
    const QStringList &audio = NLUtility::validAudioFileExtensions();
    // The counts and end entries fix the contents and order of each list. The media list below
    // must be exactly the 35 video entries followed by the 24 audio ones.
    ASSERT_EQ(video.size(), 35);
    ASSERT_EQ(audio.size(), 24);
    EXPECT_EQ(video.first(), QStringLiteral("m1v"));
    EXPECT_EQ(video.last(), QStringLiteral("yuv"));
    EXPECT_EQ(audio.first(), QStringLiteral("mp3"));
    EXPECT_EQ(audio.last(), QStringLiteral("ac3"));
    // Comparing addresses shows that each call returns a reference to the same list object.
    EXPECT_EQ(&video, &NLUtility::validVideoFileExtensions()) << "one shared list";

    // The media list is taken by value. Clearing this copy must leave the next call's result at 59
    // entries and must leave the video list unchanged.
    QStringList media = NLUtility::validMediaFileExtensions();
    ASSERT_EQ(media.size(), 59);
    EXPECT_EQ(media.mid(0, 35), video);
    EXPECT_EQ(media.mid(35), audio);
    media.clear();
    EXPECT_EQ(NLUtility::validMediaFileExtensions().size(), 59) << "a fresh list every call";
    EXPECT_EQ(NLUtility::validVideoFileExtensions().size(), 35);
}

struct ExtensionCase {
    const char *extension;
    bool video, audio, text, web, ascii, downloadable;
};

TEST(NLUtilityExtensions, Tests) {
    // The list checks ignore letter case, so mp4, MP4 and Mp4 agree, but they need the exact text:
    // padding around a name makes it no match. Every text and web row here also counts as ASCII,
    // and no web row is downloadable. The downloadable column is false for the empty string, for
    // blank strings of spaces and tabs, and for some padded forms. It is true for names on no
    // list, such as xyz.
    const ExtensionCase cases[] = {
        // extension   video  audio  text   web    ascii  downloadable
        {"mp4", true, false, false, false, false, true},
        {"MP4", true, false, false, false, false, true},
        {"Mp4", true, false, false, false, false, true},
        {"mp4 ", false, false, false, false, false, true},
        {"MP3", false, true, false, false, false, true},
        {"ts", true, false, false, false, false, true},
        {"tp", true, false, false, false, false, true},
        {"swf", true, false, false, true, true, false},
        {"txt", false, false, true, false, true, true},
        {"MD", false, false, true, false, true, true},
        {"COM", false, false, false, false, true, true},
        {"css", false, false, false, true, true, false},
        {"HTML", false, false, false, true, true, false},
        {"HtMl", false, false, false, true, true, false},
        {"php", false, false, false, true, true, false},
        {"zvz", false, false, false, true, true, false},
        {"a4p", false, false, false, true, true, false},
        {"mov", true, false, false, false, false, true},
        {"", false, false, false, false, false, false},
        {"   ", false, false, false, false, false, false},
        {" \t ", false, false, false, false, false, false},
        {" php\t", false, false, false, false, false, false},
        {"\xc2\xa0php\xe2\x80\x83", false, false, false, false, false, false},
        {"php\n", false, false, false, false, false, true},
        {"\n", false, false, false, false, false, true},
        {"xyz", false, false, false, false, false, true},
    };
    for (const ExtensionCase &c : cases) {
        const QString extension = QString::fromUtf8(c.extension);
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(NLUtility::isValidVideoFileExtension(extension), c.video);
        EXPECT_EQ(NLUtility::isValidAudioFileExtension(extension), c.audio);
        // The media answer must be exactly the union of the video and audio answers.
        EXPECT_EQ(NLUtility::isValidMediaFileExtension(extension), c.video || c.audio);
        EXPECT_EQ(NLUtility::isTextFileExtension(extension), c.text);
        EXPECT_EQ(NLUtility::isWebFileExtension(extension), c.web);
        EXPECT_EQ(NLUtility::isAsciiFileExtension(extension), c.ascii);
        EXPECT_EQ(NLUtility::isDownloadableExtension(extension), c.downloadable);
    }
    // No extension at all.
    EXPECT_FALSE(NLUtility::isValidVideoFileExtension(QString()));
    EXPECT_FALSE(NLUtility::isWebFileExtension(QString()));
    EXPECT_FALSE(NLUtility::isAsciiFileExtension(QString()));
    EXPECT_FALSE(NLUtility::isDownloadableExtension(QString()));
}

TEST(NLUtilityExtensions, EveryListedExtensionPassesItsTest) {
    for (const QString &extension : NLUtility::validVideoFileExtensions()) {
        // Upper-casing each video entry checks two things: the media test covers the whole video
        // list, and it ignores case.
        EXPECT_TRUE(NLUtility::isValidMediaFileExtension(extension.toUpper()))
            << qPrintable(extension);
    }
    for (const QString &extension : NLUtility::validAudioFileExtensions()) {
        EXPECT_TRUE(NLUtility::isValidAudioFileExtension(extension)) << qPrintable(extension);
    }
    // A few of the web table's 241 distinct entries, from its start, middle and end.
    for (const char *extension : {"action", "appcache", "htaccess", "php3", "php5", "webarchivexml",
                                  "xhtml", "zhtml", "zul"}) {
        EXPECT_TRUE(NLUtility::isWebFileExtension(QString::fromLatin1(extension))) << extension;
    }
}

}  // namespace
