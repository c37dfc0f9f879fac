/*
 * Reads and writes the application's settings through the standard user defaults and turns stored
 * values into 32-bit integers. integerValue switches on the variant's stored type and hands the
 * value to one of three helpers: lowBits for whole numbers, fromDouble for floating values and
 * fromText for strings. settingValue chains the defaults lookup into that conversion.
 * assembleSettings reads five settings this way and packs them, with the output URL's text, under
 * the channel's start-command keys.
 */
#include "app/AllApp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/TweakChannel.h"
#include "platform/qt/core/UserDefaults.h"

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Keeps the low 32 bits and reads them as signed: 0x100000005 gives 5, and 0xFFFFFFFF gives -1.
int32_t lowBits(uint64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// NaN gives 0. Values at or past either limit saturate, so 3e9 gives kMax and -1e300 gives kMin.
// Anything in between truncates toward zero, so 2.9 gives 2 and -2.9 gives -2. The range checks
// come before the cast because casting an out-of-range double to int32_t is undefined behaviour.
int32_t fromDouble(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(kMin)) {
        return kMin;
    }
    if (value >= static_cast<double>(kMax)) {
        return kMax;
    }
    return static_cast<int32_t>(value);
}

// Parses leniently. It skips leading whitespace, takes at most one sign, then reads decimal digits
// up to the first non-digit. Text with no digits gives 0. Example: "  -42abc" gives -42, and "+"
// or "abc" gives 0.
int32_t fromText(const QString &text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        magnitude = magnitude * 10 + (text[i].unicode() - u'0');
        // The cap at kMax + 1 keeps the int64 from overflowing on long digit runs. It still lets
        // "-2147483648" reach kMin exactly; a positive kMax + 1 is clamped to kMax below.
        if (magnitude > int64_t{kMax} + 1) {
            magnitude = int64_t{kMax} + 1;  // held: more digits change nothing
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(value, kMin, kMax));
}

// A missing setting arrives as an invalid QVariant, so it reads as 0.
int32_t settingValue(const char *key) {
    return AllApp::integerValue(AllApp::valueForSettingKey(QLatin1String(key)));
}

}  // namespace

// Signed kinds are widened through toLongLong before the cut, so a stored -1 of any width stays
// -1. Unsigned ones go through toULongLong, so a stored 4294967295 becomes -1.
int32_t AllApp::integerValue(const QVariant &value) {
    switch (value.metaType().id()) {
        case QMetaType::Bool:
            return value.toBool() ? 1 : 0;
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::Short:
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
            return lowBits(static_cast<uint64_t>(value.toLongLong()));
        case QMetaType::UChar:
        case QMetaType::UShort:
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            return lowBits(value.toULongLong());
        case QMetaType::Float:
        case QMetaType::Double:
            return fromDouble(value.toDouble());
        case QMetaType::QString:
            return fromText(value.toString());
        default:
            return 0;
    }
}

QVariant AllApp::valueForSettingKey(const QString &key) {
    return UserDefaults::standard()->objectForKey(key);
}

void AllApp::setSettingVaule(const QVariant &value, const QString &key) {
    UserDefaults::standard()->setObject(value, key);
}

// Every value is read afresh from the user defaults on each call; nothing is cached between
// starts.
QVariantMap AllApp::assembleSettings(const std::optional<Url> &outputUrl) {
    const int32_t resolution = settingValue("ST_VIDEO_RESOLUTION");
    // A 32-bit addition, wrapping as the setting's integer does.
    const int32_t orientation =
        lowBits(uint64_t{static_cast<uint32_t>(settingValue("ST_VIDEO_ORIENTATION"))} + 1);
    const int32_t audioSource = settingValue("ST_AUDIO_SOURCE");
    const int32_t camSource = settingValue("ST_FLOAT_CAM");
    const int32_t floatMarker = settingValue("ST_FLOAT_MARKER");
    // Every entry is there even without a URL; the host refuses the empty address.
    const QString url = outputUrl ? QString::fromStdString(outputUrl->absoluteString())
                                  : QString(QLatin1String(""));

    // Each 32-bit value is widened to qlonglong, so the map carries 64-bit integers. With the
    // orientation setting stored as 3, the map holds 4.
    return QVariantMap{
        {QLatin1String(TweakChannel::kUrlKey), url},
        {QLatin1String(TweakChannel::kResolutionKey), qlonglong{resolution}},
        {QLatin1String(TweakChannel::kOrientationKey), qlonglong{orientation}},
        {QLatin1String(TweakChannel::kAudioSourceKey), qlonglong{audioSource}},
        {QLatin1String(TweakChannel::kCamSourceKey), qlonglong{camSource}},
        {QLatin1String(TweakChannel::kFloatMarkerKey), qlonglong{floatMarker}},
    };
}
