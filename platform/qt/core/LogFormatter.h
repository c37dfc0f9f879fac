#pragma once

#include <QDateTime>
#include <QString>

// One log message, as handed to a line formatter.
struct LogMessage {
    enum Flag { Error = 1, Warning = 2, Info = 4, Debug = 8, Verbose = 16 };

    QDateTime timestamp;
    int flag = Verbose;
    QString file;      // the source file's name
    QString function;  // the method's name
    int line = 0;
    QString message;
};

// A pluggable line formatter for log messages: one message in, one line out.
class LogFormatter {
public:
    virtual ~LogFormatter() = default;
    virtual QString formatLogMessage(const LogMessage &message) const = 0;
};
