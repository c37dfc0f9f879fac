#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>

#include "platform/foundation/Url.h"

// The application's settings in the user defaults and the start command's dictionary built
// from them. No instances, no state. Main thread.
class AllApp {
public:
    AllApp() = delete;

    // The start command's six entries: "tweak.ex.url" the URL's absolute string (empty text
    // without a URL), then the integer values of "ST_VIDEO_RESOLUTION", "ST_VIDEO_ORIENTATION"
    // plus 1, "ST_AUDIO_SOURCE", "ST_FLOAT_CAM" and "ST_FLOAT_MARKER", each a 64-bit integer
    // widened from its 32-bit value.
    static QVariantMap assembleSettings(const std::optional<Url> &outputUrl);

    // The stored value, else the registered default, else an invalid QVariant.
    static QVariant valueForSettingKey(const QString &key);
    // Stores the value under the key (an invalid QVariant removes it).
    static void setSettingVaule(const QVariant &value, const QString &key);

    // A stored object read as a 32-bit integer: a whole number cut to its low 32 bits, a
    // fraction truncated (and held to the 32-bit range), a boolean as 0 or 1, a text as its
    // leading decimal integer after blanks (0 when it has none; held to the range); anything
    // else, and nothing, is 0.
    static int32_t integerValue(const QVariant &value);
};
