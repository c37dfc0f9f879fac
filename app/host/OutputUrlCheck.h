#pragma once

#include <QString>
#include <QVariant>

// Which outputs the recorder host writes to: a file inside the recordings folder (after
// following every link: no "..", no link that leads out, no existing link or other kind of
// item in the file's place) or an "rtmp:" or "rtmps:" address. Anything else is refused.
struct OutputUrlCheck {
    bool accepted = false;
    // Why it was refused, for the log.
    QString reason;
    // The address as it may be logged: a file's path, an RTMP address without its stream key.
    QString loggable;
};

// Judges the "tweak.ex.url" entry of a start command against the recordings folder.
// Touches the file system only to look (stat and canonical paths). Any thread.
OutputUrlCheck checkOutputUrl(const QVariant &value, const QString &recordingsDir);

// The address with everything that may be secret left out: for "rtmp:" and "rtmps:", user and
// password dropped and everything after the application's path element replaced by
// "<stream key hidden>"; for other network addresses only the scheme and host; a file URL's
// path as it is; "(not a URL)" for text that does not parse.
QString loggableUrl(const QString &text);
