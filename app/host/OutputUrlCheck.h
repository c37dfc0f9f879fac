#pragma once

#include <QString>
#include <QVariant>

// Which outputs the recorder host writes to: a new file inside the recordings folder (after
// following every link: no "..", a path of valid UTF-8, nothing at all in the file's place yet)
// or an "rtmp:" or "rtmps:" address. Anything else is refused.
struct OutputUrlCheck {
    bool accepted = false;
    // Why it was refused, for the log.
    QString reason;
    // The address as it may be logged: a file's path, an RTMP address without its stream key.
    QString loggable;
    // For an accepted file: the recordings folder (its canonical path) and the file's name, as
    // the bytes that the file is to be created with; both empty for other outputs.
    QByteArray folder;
    QByteArray fileName;
};

// Judges the "tweak.ex.url" entry of a start command against the recordings folder.
// Touches the file system only to look (stat and canonical paths). Any thread.
OutputUrlCheck checkOutputUrl(const QVariant &value, const QString &recordingsDir);

// The address with everything that may be secret left out, by redactedOutputUrl's rule.
QString loggableUrl(const QString &text);
