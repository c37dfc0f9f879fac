#pragma once

#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

// Keys of a codec entry: the codec id as a number and its FFmpeg name.
inline constexpr QLatin1String kMCMCodecIDKey("kMCMCodecIDKey");
inline constexpr QLatin1String kMCMCodecNameKey("kMCMCodecNameKey");

// Conversion choices over the container table (MCContainer.h): which extensions to offer, the
// best output extension and encoder for an input codec, and the sizes, sample rates and bit
// rates to offer next to a reference value. Texts of numbers are decimal.
//
// Threads: the shared map is made once, under a lock, and is read-only; it may be read from any
// thread. A map of one's own is used from one thread at a time.
class FMContainerMap {
public:
    // Empty until initAll().
    FMContainerMap() = default;

    // The shared map, filled with initAll().
    static const FMContainerMap &sharedInstance();

    // Extension -> list of codec entries (QVariantMap with the keys above), in the table's
    // order. videoCMap: the video codecs of the containers that have some; audioOnlyCMap: the
    // audio codecs of the containers without video; audioCMap: the audio codecs of all.
    // Keys come in Qt's map order (sorted).
    QVariantMap videoCMap() const { return videoCMap_; }
    void setVideoCMap(const QVariantMap &map) { videoCMap_ = map; }
    QVariantMap audioOnlyCMap() const { return audioOnlyCMap_; }
    void setAudioOnlyCMap(const QVariantMap &map) { audioOnlyCMap_ = map; }
    QVariantMap audioCMap() const { return audioCMap_; }
    void setAudioCMap(const QVariantMap &map) { audioCMap_ = map; }
    // Output widths, audio sample rates and audio bit rates on offer, largest first.
    QList<int32_t> widths() const { return widths_; }
    void setWidths(const QList<int32_t> &widths) { widths_ = widths; }
    QList<int32_t> sampleRates() const { return sampleRates_; }
    void setSampleRates(const QList<int32_t> &rates) { sampleRates_ = rates; }
    QList<int32_t> audioBiteRates() const { return audioBiteRates_; }
    void setAudioBiteRates(const QList<int32_t> &rates) { audioBiteRates_ = rates; }

    // Fills the codec maps and the lists; true.
    bool initAll();
    // Builds the three codec maps from the container table.
    void mcInitValues();

    // `extensions` without the entries equal to `extension` ignoring case, order kept.
    QStringList filterExtension(const QString &extension, const QStringList &extensions) const;
    // The keys of videoCMap then those of audioOnlyCMap; of one of them; without `extension`.
    QStringList getOptionalExtensionsExcept(const QString &extension) const;
    QStringList getOptionalVideoExtensionsExcept(const QString &extension) const;
    QStringList getOptionalAudioExtensionsExcept(const QString &extension) const;
    // mc_best_video_extension and mc_best_audio_extension; a null `except` excepts none.
    QString getBestVideoOutputExtensionByInputCoderId(int32_t codecId, const QString &except) const;
    QString getBestAudioOutputExtensionByInputCoderId(int32_t codecId, const QString &except) const;

    // The codec ids listed for `extension` (exact key): video ones from videoCMap, audio ones
    // from audioCMap, or video then audio; empty for an extension with none. `referId` is not
    // used.
    QList<int32_t> getOptionalVideoEncoderIdsByExtension(const QString &extension,
                                                         int32_t referId) const;
    QList<int32_t> getOptionalAudioEncoderIdsByExtension(const QString &extension,
                                                         int32_t referId) const;
    QList<int32_t> getOptionalEncoderIdsByExtension(const QString &extension,
                                                    int32_t referId) const;
    // mc_best_video_encoder_id and mc_best_audio_encoder_id.
    int32_t getBestVEncoderIdByExt(const QString &extension, int32_t referId) const;
    int32_t getBestAEncoderIdByExt(const QString &extension, int32_t referId) const;
    // mc_encoder_name of one id or of each id in order; mc_encoder_id of a name.
    QString getEncoderNameByCoderId(int32_t codecId) const;
    QStringList getEncoderNamesByCoderIds(const QList<int32_t> &codecIds) const;
    int32_t getEncoderIdByCoderName(const QString &name) const;

    // True when an entry's id equals `codecId`; false for an empty list. `extension` is not used.
    bool isValidCoderId(int32_t codecId, const QString &extension,
                        const QVariantList &entries) const;
    // Listed among videoCMap's entries for `extension`, else among audioCMap's.
    bool isValidCoderId(int32_t codecId, const QString &extension) const;

    // The reference width, then every listed width below it. `referHeight` is not used.
    QStringList getOptionalWidthsReferWidth(int32_t referWidth, int32_t referHeight) const;
    // The reference height, then for every listed width the height of the same aspect when it
    // is below the reference height (not made even). A reference width of 0 gives no aspect.
    QStringList getOptionalHeightsReferWidth(int32_t referWidth, int32_t referHeight) const;
    QString getBestWidthReferWidth(int32_t referWidth, int32_t referHeight) const;
    QString getBestHeightReferWidth(int32_t referWidth, int32_t referHeight) const;
    // The even height of the same aspect for `width` (an odd one gets 1 added); a null text when
    // the reference has no aspect (width 0) or the height leaves the 32-bit range.
    QString getHeightByWidth(int32_t width, int32_t referw, int32_t referh) const;
    // "WxH" of the reference, then of every listed width below the reference width with its
    // even height.
    QStringList getOptionalSizesReferWidth(int32_t referWidth, int32_t referHeight) const;

    // The reference, then every listed sample rate below it.
    QStringList getOptionalSampleRatesReferRate(int32_t referRate) const;
    QString getBestSampleRateReferRate(int32_t referRate) const;
    // The reference, then every listed bit rate, none left out.
    QStringList getOptionalAudioBitRatesReferRate(int32_t referRate) const;
    QString getBestAudioBitRateReferRate(int32_t referRate) const;

private:
    QVariantMap videoCMap_;
    QVariantMap audioOnlyCMap_;
    QVariantMap audioCMap_;
    QList<int32_t> widths_;
    QList<int32_t> sampleRates_;
    QList<int32_t> audioBiteRates_;
};
