#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>

// Logging entry points of the utility library, one per level, for code that logs through the
// library: each takes the message, the function's and the file's names and the line, and does
// nothing. Any thread.
struct NLUtilityLog {
    NLUtilityLog() = delete;

    static void error(const QVariant &, const QString &, const QString &, int32_t) {}
    static void warn(const QVariant &, const QString &, const QString &, int32_t) {}
    static void info(const QVariant &, const QString &, const QString &, int32_t) {}
    static void debug(const QVariant &, const QString &, const QString &, int32_t) {}
    static void verbose(const QVariant &, const QString &, const QString &, int32_t) {}
};
