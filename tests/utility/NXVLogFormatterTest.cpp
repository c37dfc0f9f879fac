/*
 * Tests NXVLogFormatter's line layout and the date formatter it shares across instances and
 * threads. A fixture clears the shared formatter before and after each test. Messages are built
 * with a fixed file, function, line and text, so only the time and level vary. The sharing tests
 * go through ThreadDictionary under the formatter's cache key. A formatter already stored there by
 * the creating thread is adopted, and one built by the first formatter is left there.
 */
#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/qt/core/ThreadDictionary.h"
#include "utility/NXVLogFormatter.h"

namespace {

class NXVLogFormatterTest : public ::testing::Test {
protected:
    // Resetting at both ends keeps a formatter cached by one test, possibly with another layout,
    // from reaching the next test.
    NXVLogFormatterTest() { NXVLogFormatter::resetSharedDateFormatter(); }
    ~NXVLogFormatterTest() override { NXVLogFormatter::resetSharedDateFormatter(); }

    static LogMessage message(int flag, const QDateTime &when) {
        LogMessage m;
        m.timestamp = when;
        m.flag = flag;
        m.file = QStringLiteral("A.m");
        m.function = QStringLiteral("run");
        m.line = 42;
        m.message = QStringLiteral("hello");
        return m;
    }
};

TEST_F(NXVLogFormatterTest, FormatsTheExactLine) {
    const NXVLogFormatter formatter;
    // The 7 ms value shows that milliseconds are padded to three digits after a colon. The 9:05:03
    // time shows that the other fields are padded to two digits.
    const QDateTime when(QDate(2015, 3, 7), QTime(9, 5, 3, 7), QTimeZone::systemTimeZone());
    EXPECT_EQ(formatter.formatLogMessage(message(LogMessage::Warning, when)),
              QStringLiteral("(2015-03-07 09:05:03:007) [A.m run][W:42]: hello"));
}

TEST_F(NXVLogFormatterTest, LevelLetters) {
    const NXVLogFormatter formatter;
    const QDateTime when(QDate(2015, 3, 7), QTime(9, 5, 3), QTimeZone::systemTimeZone());
    // Only the single values 1, 2, 4, 8 and 16 get E, W, I, D and V. Combined bits such as 3, zero
    // and negative values all fall back to V.
    const std::pair<int, const char *> cases[] = {
        {1, "E"}, {2, "W"}, {4, "I"}, {8, "D"}, {16, "V"}, {3, "V"}, {0, "V"}, {-1, "V"},
    };
    for (const auto &[flag, letter] : cases) {
        const QString line = formatter.formatLogMessage(message(flag, when));
        EXPECT_TRUE(line.contains(QStringLiteral("][%1:42]: ").arg(QLatin1String(letter))))
            << flag << " " << qPrintable(line);
    }
}

TEST_F(NXVLogFormatterTest, TheYearIsTheCalendarYearOnTheLastDayOfDecember) {
    const NXVLogFormatter formatter;
    const QDateTime when(QDate(2024, 12, 31), QTime(23, 59, 59, 999), QTimeZone::systemTimeZone());
    EXPECT_TRUE(formatter.formatLogMessage(message(LogMessage::Info, when))
                    .startsWith(QStringLiteral("(2024-12-31 23:59:59:999) ")));
}

TEST_F(NXVLogFormatterTest, OneDateFormatterServesEveryFormatterAndIsLeftInTheThreadDictionary) {
    // Erasing the key first forces the first formatter to build the shared date formatter rather
    // than find one.
    ThreadDictionary::current().erase(QLatin1String(NXVLogFormatter::kCachedDateFormatterKey));
    const NXVLogFormatter first;
    const std::shared_ptr<const DateFormatter> shared = NXVLogFormatter::sharedDateFormatter();
    ASSERT_TRUE(shared);
    const NXVLogFormatter second;
    EXPECT_EQ(NXVLogFormatter::sharedDateFormatter(), shared);
    const auto &stored =
        ThreadDictionary::current().at(QLatin1String(NXVLogFormatter::kCachedDateFormatterKey));
    // The dictionary must hold the formatter as a std::any of shared_ptr to const DateFormatter.
    // Any other stored type makes the reference any_cast throw, which fails the test.
    EXPECT_EQ(std::any_cast<std::shared_ptr<const DateFormatter>>(stored), shared);
}

TEST_F(NXVLogFormatterTest, AFormatterAlreadyInTheCreatingThreadsDictionaryIsUsedUnchanged) {
    std::thread creator([] {
        // This formatter has its own layout and the UTC zone, and it is stored before any
        // NXVLogFormatter exists on this thread. The first construction must therefore adopt it
        // unchanged.
        auto own = std::make_shared<const DateFormatter>(QStringLiteral("dd.MM.yyyy"), QLocale::c(),
                                                         QTimeZone::utc());
        ThreadDictionary::current()[QLatin1String(NXVLogFormatter::kCachedDateFormatterKey)] = own;
        const NXVLogFormatter formatter;
        EXPECT_EQ(NXVLogFormatter::sharedDateFormatter(), own);
    });
    creator.join();

    // Formatters made later on other threads share it too.
    const NXVLogFormatter later;
    // The expected text holds only the stored dd.MM.yyyy date. This shows that the formatter made
    // later on the main thread uses the creator thread's formatter, not a new default.
    const QDateTime when(QDate(2016, 1, 2), QTime(10, 0), QTimeZone::utc());
    EXPECT_EQ(later.formatLogMessage(message(LogMessage::Error, when)),
              QStringLiteral("(02.01.2016) [A.m run][E:42]: hello"));
}

TEST_F(NXVLogFormatterTest, FormatsFromManyThreadsAtOnce) {
    const NXVLogFormatter formatter;
    const QDateTime when(QDate(2015, 3, 7), QTime(9, 5, 3, 7), QTimeZone::systemTimeZone());
    const QString expected = formatter.formatLogMessage(message(LogMessage::Debug, when));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // Eight threads each format 200 times with the one formatter and compare each result with the
    // single-threaded one. Any difference counts as a mismatch.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (formatter.formatLogMessage(message(LogMessage::Debug, when)) != expected) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
