#pragma once

#include <QDateTime>
#include <QString>

// One message of the logging framework, as handed to a line formatter.
struct LogMessage {
    enum Flag { Error = 1, Warning = 2, Info = 4, Debug = 8, Verbose = 16 };

    QDateTime timestamp;
    int flag = Verbose;
    QString file;      // the source file's name
    QString function;  // the method's name
    int line = 0;
    QString message;
};

// The logging framework's pluggable line formatter: one message in, one line out.
class LogFormatter {
public:
    virtual ~LogFormatter() = default;
    virtual QString formatLogMessage(const LogMessage &message) const = 0;
};
