#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Translates QuickTime's four-character codec codes into FFmpeg codec ids and names, and lists
// the extensions of the movie and sound files whose titles are read from their metadata. Class
// functions only, no state but the extension list made once; callable from any thread.
class FMAppleFFmpegMap {
public:
    FMAppleFFmpegMap() = delete;

    // The FFmpeg codec id of a four-character code (first character in the highest byte),
    // compared as the exact 32-bit value; 0 for a code not in the table.
    static int32_t A2FCodecID(uint32_t code);
    // The codec's name as avcodec_get_name gives it ("none" for 0, "unknown_codec" for an id
    // FFmpeg does not know).
    static QString FCodecNameForID(int32_t codecId);
    // The 13 extensions (QuickTime, MPEG-4, 3GPP, MP3, AAC, CAF, AIFF), lower case.
    static QStringList applePlayerCompatibleExtensions();
    // True when the extension, lower-cased, is one of those; false for a null extension.
    static bool isApplePlayerCompatibleExtension(const QString &extension);
};
