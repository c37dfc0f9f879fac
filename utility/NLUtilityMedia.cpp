/*
 * Looks up library items and reads a media title, preferring a title tagged with one of the user's
 * interface languages. languageCodes turns each preferred language into the codes a "title-LANG"
 * key may carry. The title lookup tries those languages in preference order before it falls back.
 */
#include <QLocale>

#include "platform/media/MediaAsset.h"
#include "platform/qt/library/MediaLibraryURL.h"
#include "platform/qt/library/MusicLibrary.h"
#include "utility/NLUtility.h"

namespace {

// The language codes a preferred-language entry ("fr-FR", "en") may carry in a tag's key:
// ISO 639-1, 639-2/B and 639-2/T ("fr", "fre", "fra").
QStringList languageCodes(const QString &preferred) {
    // An entry that parses to C or AnyLanguage yields no codes, so it matches no tag.
    const QLocale locale(preferred);
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) {
        return {};
    }
    QStringList codes;
    for (const auto type : {QLocale::ISO639Part1, QLocale::ISO639Part2B, QLocale::ISO639Part2T}) {
        const QString code = QLocale::languageToCode(locale.language(), type);
        // When two ISO forms coincide, as "eng" does for English, the code is kept once.
        if (!code.isEmpty() && !codes.contains(code, Qt::CaseInsensitive)) {
            codes.append(code);
        }
    }
    return codes;
}

}  // namespace

std::shared_ptr<MediaItem> NLUtility::getMPMediaItemFromPersistentID(qint64 persistentID) {
    return MusicLibrary::itemWithPersistentID(persistentID);
}

QString NLUtility::parseMediaTitleFromMPMediaItem(const std::shared_ptr<MediaItem> &item) {
    return item ? item->title() : QString();
}

QString NLUtility::parseMediaTitleFromAVMetadataItemByURL(const QUrl &url) {
    const auto asset = MediaLibraryURL::URLAssetWithURL(url);
    if (!asset) {
        return {};
    }
    // The title tags: "title" and the per-language "title-LANG", in the file's order.
    struct Candidate {
        QString language;  // "" for the plain tag
        QString value;
    };
    QList<Candidate> candidates;
    for (const auto &[rawKey, rawValue] : asset->metadata()) {
        const QString key = QString::fromStdString(rawKey);
        if (key.compare(QLatin1String("title"), Qt::CaseInsensitive) == 0) {
            candidates.append({QString(), QString::fromStdString(rawValue)});
        } else if (key.startsWith(QLatin1String("title-"), Qt::CaseInsensitive)) {
            // mid(6) drops "title-", so "title-fr" is stored as "fr". "title-fr-CA" keeps "fr-CA"
            // and so matches none of the bare codes.
            candidates.append({key.mid(6), QString::fromStdString(rawValue)});
        }
    }
    if (candidates.isEmpty()) {
        return {};
    }
    // The first UI language with any matching tag wins, using the earliest such tag in file order.
    // For example, tags "title-de" and "title-fr" with languages "fr-FR" and "en" give the French
    // value.
    for (const QString &preferred : QLocale().uiLanguages()) {
        const QStringList codes = languageCodes(preferred);
        for (const Candidate &candidate : candidates) {
            if (!candidate.language.isEmpty() &&
                codes.contains(candidate.language, Qt::CaseInsensitive)) {
                return candidate.value;
            }
        }
    }
    // With no language match, this returns the first title found, even if it is tagged with
    // another language.
    return candidates.first().value;
}
