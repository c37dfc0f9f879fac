#pragma once

#include <memory>

#include "platform/qt/core/DateFormatter.h"
#include "platform/qt/core/LogFormatter.h"

// A line formatter for log messages: "(<time>) [<file> <method>][<level>:<line>]:
// <text>", the time as "yyyy-MM-dd HH:mm:ss:zzz" (milliseconds after a colon) and the level
// one letter: E, W, I, D, or V for any other flag. Any thread.
class NXVLogFormatter final : public LogFormatter {
public:
    // The key under which a thread's dictionary may already hold a DateFormatter
    // (std::shared_ptr<const DateFormatter>) for the formatter to share.
    static constexpr const char *kCachedDateFormatterKey = "cachedDateFormatter";

    // Sets up the date formatter that every NXVLogFormatter of the process shares, once: the one
    // in the creating thread's dictionary when there is one, else a new one with the current
    // locale, which is then left in that dictionary.
    NXVLogFormatter();

    QString formatLogMessage(const LogMessage &message) const override;

    // The shared date formatter; empty before the first NXVLogFormatter is made.
    static std::shared_ptr<const DateFormatter> sharedDateFormatter();
    // Forgets the shared date formatter so that the next NXVLogFormatter sets it up again. For
    // tests; nothing may be formatting meanwhile.
    static void resetSharedDateFormatter();
};
