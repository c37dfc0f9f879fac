/*
 * Builds once per process tables of the codecs each container extension accepts, from the list
 * mc_get_containers returns, plus fixed lists of widths, sample rates and audio bit rates, and
 * answers option queries from them. Encoder-id lookups and validity checks read the per-extension
 * maps; best-choice and name or id lookups go straight to the mc_ functions, with a null pointer
 * standing for a null string. Size and rate queries put the reference value first, then candidates
 * from the fixed lists. Map lookups by extension are exact, case-sensitive key matches.
 */
#include "media/FMContainerMap.h"

#include <optional>

#include "media/MCContainer.h"
#include "media/NSStringComm.h"

namespace {

// Each entry is a map of codec id and Latin-1 name; names must have at least as many elements as
// ids, since both are read at the same index.
QVariantList codecEntries(const std::vector<int32_t> &ids, const std::vector<const char *> &names) {
    QVariantList entries;
    entries.reserve(static_cast<qsizetype>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        entries.append(QVariantMap{{kMCMCodecIDKey, ids[i]},
                                   {kMCMCodecNameKey, QString::fromLatin1(names[i])}});
    }
    return entries;
}

QList<int32_t> codecIds(const QVariant &entries) {
    QList<int32_t> ids;
    const QVariantList list = entries.toList();
    for (const QVariant &entry : list) {
        ids.append(entry.toMap().value(kMCMCodecIDKey).toInt());
    }
    return ids;
}

// A null text stays null: the searches take it for "none given".
QByteArray textBytes(const QString &extension) {
    return extension.isNull() ? QByteArray() : extension.toUtf8();
}

const char *nullableData(const QByteArray &bytes) {
    return bytes.isNull() ? nullptr : bytes.constData();
}

// The height of the same aspect as the reference for `width`, computed in single precision and
// truncated toward zero. None when the reference width is 0 or the height is no 32-bit integer.
std::optional<int32_t> sameAspectHeight(int32_t width, int32_t referWidth, int32_t referHeight) {
    // Returning none here keeps the division below from running with a zero divisor.
    if (referWidth == 0) {
        return std::nullopt;
    }
    const float ratio = static_cast<float>(referHeight) / static_cast<float>(referWidth);
    const float height = ratio * static_cast<float>(width);
    // Heights outside the int32_t range are rejected before the cast: a reference of 1 wide and
    // 2147483647 high gives no height for width 1080.
    if (!(height >= -2147483648.0f && height < 2147483648.0f)) {
        return std::nullopt;
    }
    return static_cast<int32_t>(height);
}

// Odd heights are rounded up by one, so 405 becomes 406 and 135 becomes 136.
int32_t madeEven(int32_t height) {
    return height % 2 != 0 ? height + 1 : height;
}

QStringList referenceThenBelow(int32_t reference, const QList<int32_t> &values) {
    QStringList texts{QString::number(reference)};
    for (int32_t value : values) {
        if (value < reference) {
            texts.append(QString::number(value));
        }
    }
    return texts;
}

}  // namespace

const FMContainerMap &FMContainerMap::sharedInstance() {
    // The lambda runs once, on the first call, under the language's thread-safe static
    // initialization; every caller then shares the same read-only map.
    static const FMContainerMap shared = [] {
        FMContainerMap map;
        map.initAll();
        return map;
    }();
    return shared;
}

bool FMContainerMap::initAll() {
    mcInitValues();
    widths_ = {1080, 720, 576, 480, 360, 240};
    sampleRates_ = {5644800, 2822400, 352800, 282240, 192000, 176400, 96000, 88200, 50400, 50000,
                    48000,   47250,   44100,  44056,  32000,  22050,  16000, 11025, 8000};
    audioBiteRates_ = {320, 256, 224, 192, 160, 144, 128, 112, 96, 80, 64, 56, 48, 40, 32};
    return true;
}

// A container with video codecs goes into the video map, one with only audio codecs into the
// audio-only map, and any container with audio codecs into the audio map as well, so a container
// with both is in video and audio but not audio-only. QMap::insert replaces an earlier entry for
// the same extension.
void FMContainerMap::mcInitValues() {
    QVariantMap video;
    QVariantMap audioOnly;
    QVariantMap audio;
    const MCContainer *containers = nullptr;
    const int count = mc_get_containers(&containers);
    for (const MCContainer *c = containers; c != containers + count; ++c) {
        const QString extension = QString::fromLatin1(c->extension);
        if (c->videoCount > 0) {
            video.insert(extension, codecEntries(c->videoIds, c->videoNames));
        } else if (c->audioCount > 0) {
            audioOnly.insert(extension, codecEntries(c->audioIds, c->audioNames));
        }
        if (c->audioCount > 0) {
            audio.insert(extension, codecEntries(c->audioIds, c->audioNames));
        }
    }
    // The members are assigned only after the loop, from the completed local maps.
    videoCMap_ = video;
    audioOnlyCMap_ = audioOnly;
    audioCMap_ = audio;
}

QStringList FMContainerMap::filterExtension(const QString &extension,
                                            const QStringList &extensions) const {
    QStringList kept;
    for (const QString &entry : extensions) {
        // Entries that NSStringComm::isCaseInsensitiveEqualToString reports equal to extension are
        // dropped; the rest keep their order.
        if (!NSStringComm::isCaseInsensitiveEqualToString(entry, extension)) {
            kept.append(entry);
        }
    }
    return kept;
}

QStringList FMContainerMap::getOptionalExtensionsExcept(const QString &extension) const {
    // Video extensions first, then audio-only ones, each group in the QMap's sorted key order.
    return filterExtension(extension, videoCMap_.keys() + audioOnlyCMap_.keys());
}

QStringList FMContainerMap::getOptionalVideoExtensionsExcept(const QString &extension) const {
    return filterExtension(extension, videoCMap_.keys());
}

QStringList FMContainerMap::getOptionalAudioExtensionsExcept(const QString &extension) const {
    return filterExtension(extension, audioOnlyCMap_.keys());
}

QString FMContainerMap::getBestVideoOutputExtensionByInputCoderId(int32_t codecId,
                                                                  const QString &except) const {
    const QByteArray bytes = textBytes(except);
    // A null except reaches mc_best_video_extension as a null pointer; otherwise it is passed as
    // UTF-8.
    return QString::fromLatin1(mc_best_video_extension(codecId, nullableData(bytes)));
}

QString FMContainerMap::getBestAudioOutputExtensionByInputCoderId(int32_t codecId,
                                                                  const QString &except) const {
    const QByteArray bytes = textBytes(except);
    return QString::fromLatin1(mc_best_audio_extension(codecId, nullableData(bytes)));
}

QList<int32_t> FMContainerMap::getOptionalVideoEncoderIdsByExtension(const QString &extension,
                                                                     int32_t) const {
    // The second parameter is unused; an extension that is not a key gives an empty list.
    return codecIds(videoCMap_.value(extension));
}

QList<int32_t> FMContainerMap::getOptionalAudioEncoderIdsByExtension(const QString &extension,
                                                                     int32_t) const {
    return codecIds(audioCMap_.value(extension));
}

QList<int32_t> FMContainerMap::getOptionalEncoderIdsByExtension(const QString &extension,
                                                                int32_t referId) const {
    // Video ids first, then audio ids, with no merging of ids that occur in both.
    return getOptionalVideoEncoderIdsByExtension(extension, referId) +
           getOptionalAudioEncoderIdsByExtension(extension, referId);
}

int32_t FMContainerMap::getBestVEncoderIdByExt(const QString &extension, int32_t referId) const {
    const QByteArray bytes = textBytes(extension);
    return mc_best_video_encoder_id(nullableData(bytes), referId);
}

int32_t FMContainerMap::getBestAEncoderIdByExt(const QString &extension, int32_t referId) const {
    const QByteArray bytes = textBytes(extension);
    return mc_best_audio_encoder_id(nullableData(bytes), referId);
}

QString FMContainerMap::getEncoderNameByCoderId(int32_t codecId) const {
    return QString::fromLatin1(mc_encoder_name(codecId));
}

QStringList FMContainerMap::getEncoderNamesByCoderIds(const QList<int32_t> &codecIds) const {
    QStringList names;
    for (int32_t codecId : codecIds) {
        names.append(getEncoderNameByCoderId(codecId));
    }
    return names;
}

int32_t FMContainerMap::getEncoderIdByCoderName(const QString &name) const {
    const QByteArray bytes = textBytes(name);
    return mc_encoder_id(nullableData(bytes));
}

// The extension parameter is unused; only the entries are searched for a matching codec id.
bool FMContainerMap::isValidCoderId(int32_t codecId, const QString &,
                                    const QVariantList &entries) const {
    for (const QVariant &entry : entries) {
        if (entry.toMap().value(kMCMCodecIDKey).toInt() == codecId) {
            return true;
        }
    }
    return false;
}

bool FMContainerMap::isValidCoderId(int32_t codecId, const QString &extension) const {
    return isValidCoderId(codecId, extension, videoCMap_.value(extension).toList()) ||
           isValidCoderId(codecId, extension, audioCMap_.value(extension).toList());
}

QStringList FMContainerMap::getOptionalWidthsReferWidth(int32_t referWidth, int32_t) const {
    // The reference comes first, then the widths below it in list order: 720 gives 720, 576, 480,
    // 360, 240; widths equal to the reference are not repeated.
    return referenceThenBelow(referWidth, widths_);
}

// Heights are truncated, not made even: a 1920x1080 reference gives 1080, 607, 405, 324, 270, 202,
// 135 for the widths 1080 down to 240.
QStringList FMContainerMap::getOptionalHeightsReferWidth(int32_t referWidth,
                                                         int32_t referHeight) const {
    QStringList heights{QString::number(referHeight)};
    for (int32_t width : widths_) {
        const std::optional<int32_t> height = sameAspectHeight(width, referWidth, referHeight);
        if (height && *height < referHeight) {
            heights.append(QString::number(*height));
        }
    }
    return heights;
}

QString FMContainerMap::getBestWidthReferWidth(int32_t referWidth, int32_t) const {
    return QString::number(referWidth);
}

QString FMContainerMap::getBestHeightReferWidth(int32_t, int32_t referHeight) const {
    return QString::number(referHeight);
}

QString FMContainerMap::getHeightByWidth(int32_t width, int32_t referw, int32_t referh) const {
    const std::optional<int32_t> height = sameAspectHeight(width, referw, referh);
    // Unlike the height list, this height is made even: width 1080 against 1920x1080 gives 608; a
    // zero reference width gives a null string.
    return height ? QString::number(madeEven(*height)) : QString();
}

// Only widths smaller than the reference are offered, with even heights: 1920x1080 gives
// 1920x1080, 1080x608, 720x406, 576x324, 480x270, 360x202, 240x136.
QStringList FMContainerMap::getOptionalSizesReferWidth(int32_t referWidth,
                                                       int32_t referHeight) const {
    QStringList sizes{QStringLiteral("%1x%2").arg(referWidth).arg(referHeight)};
    for (int32_t width : widths_) {
        if (width >= referWidth) {
            continue;
        }
        const std::optional<int32_t> height = sameAspectHeight(width, referWidth, referHeight);
        if (height) {
            sizes.append(QStringLiteral("%1x%2").arg(width).arg(madeEven(*height)));
        }
    }
    return sizes;
}

QStringList FMContainerMap::getOptionalSampleRatesReferRate(int32_t referRate) const {
    // As for widths: 48000 gives 48000, then 47250 down to 8000.
    return referenceThenBelow(referRate, sampleRates_);
}

QString FMContainerMap::getBestSampleRateReferRate(int32_t referRate) const {
    return QString::number(referRate);
}

QStringList FMContainerMap::getOptionalAudioBitRatesReferRate(int32_t referRate) const {
    // Unlike widths and sample rates, all 15 rates follow the reference unfiltered, so a reference
    // of 128 appears twice.
    QStringList rates{QString::number(referRate)};
    for (int32_t rate : audioBiteRates_) {
        rates.append(QString::number(rate));
    }
    return rates;
}

QString FMContainerMap::getBestAudioBitRateReferRate(int32_t referRate) const {
    return QString::number(referRate);
}
