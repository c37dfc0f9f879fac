/*
 * Wraps the C media extractor in an object that can only be made through initWithURL. That call
 * allocates the context, opens the URL's file and splits the description entries into four
 * dictionary lists by type. On any failure the only reference is dropped, so the destructor undoes
 * whatever was done. The properties are copied in and out under one mutex, while
 * extractImageAtTime goes straight to the context without taking it.
 */
#include "media/MEExtractor.h"

#include <QStringDecoder>

#include <cstdlib>

#include "media/MediaExtractor.h"
#include "platform/foundation/Log.h"
#include "utility/NLImageBitmap.h"

namespace {

// Answers a copy of the first dictionary, taken from a list that was itself copied under the lock.
std::optional<MEMetaDictionary> first(const QList<MEMetaDictionary> &list) {
    if (list.isEmpty()) {
        return std::nullopt;
    }
    return list.first();
}

}  // namespace

std::shared_ptr<MEExtractor> MEExtractor::initWithURL(const QUrl &url) {
    std::shared_ptr<MEExtractor> extractor(new MEExtractor());
    extractor->setUrl(url);
    // The null returned here drops the last reference, and the destructor then closes and frees
    // whatever setupExtractor got to.
    if (!extractor->setupExtractor()) {
        return nullptr;
    }
    return extractor;
}

MEExtractor::~MEExtractor() {
    if (ex_ != nullptr) {
        // me_close follows only a successful open. me_free runs in every case and clears ex_.
        if (opened_) {
            me_close(ex_);
        }
        me_free(&ex_);
    }
    logLine("Dealloc!");
}

bool MEExtractor::setupExtractor() {
    // An existing context is reused, but me_open refuses while an input is already open in it.
    if (ex_ == nullptr && (ex_ = me_alloc()) == nullptr) {
        return false;
    }
    const QUrl source = url();
    const QString path = source.path().isEmpty() ? source.toString() : source.path();
    if (me_open(ex_, path.toUtf8().constData()) < 0) {
        opened_ = false;
        return false;
    }
    opened_ = true;
    MEMeta *metas = nullptr;
    int32_t count = 0;
    // The entry array belongs to the context, so the dictionaries are built from it here while the
    // input is still open.
    if (me_get_metas(ex_, &metas, &count) < 0 || metas == nullptr || count <= 0) {
        return false;
    }
    setDecrpMetas(setupMetaForType(MEMetaTypeOther, metas, count));
    setVideoMetas(setupMetaForType(MEMetaTypeVideo, metas, count));
    setAudioMetas(setupMetaForType(MEMetaTypeAudio, metas, count));
    setSubtlMetas(setupMetaForType(MEMetaTypeSubtitle, metas, count));
    return true;
}

QList<MEMetaDictionary> MEExtractor::setupMetaForType(int32_t type, const MEMeta *metas,
                                                      int32_t count) {
    QList<MEMetaDictionary> list;
    for (int32_t i = 0; metas != nullptr && i < count; ++i) {
        if (metas[i].type != type) {
            continue;
        }
        MEMetaDictionary dictionary;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(QByteArrayView(metas[i].text));
        if (!decoder.hasError()) {
            // A value holding "!:!" splits into more than two parts and its pair is dropped. A
            // repeated key keeps its later value, since QMap::insert replaces. Empty text gives
            // one empty part and no pair.
            for (const QString &part : text.split(QStringLiteral("!#!"))) {
                const QStringList pair = part.split(QStringLiteral("!:!"));
                if (pair.size() == 2) {
                    dictionary.insert(pair[0], pair[1]);
                }
            }
        }
        // Appended even when empty, so the list keeps exactly one dictionary for each entry of the
        // type.
        list.append(dictionary);
    }
    return list;
}

QImage MEExtractor::extractImageAtTime(double seconds) {
    // Times beyond the 64-bit range count as past the end.
    const double micros = seconds * 1000000.0;
    // 2.5 s becomes 2,500,000 µs. NaN fails both comparisons and becomes -1 as well.
    const int64_t t = micros >= -9.2e18 && micros <= 9.2e18 ? static_cast<int64_t>(micros) : -1;
    uint8_t *rgb = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    if (ex_ == nullptr || me_extract_frame(ex_, t, &rgb, &width, &height) < 0) {
        return {};
    }
    QImage image = NLImageBitmap::convertBitmapRGB8ToUIImage(rgb, width, height);
    // The C layer hands over pixels from malloc, so they are released with free after the
    // conversion.
    free(rgb);
    return image;
}

QUrl MEExtractor::url() const {
    std::lock_guard guard(mutex_);
    return url_;
}
void MEExtractor::setUrl(const QUrl &url) {
    std::lock_guard guard(mutex_);
    url_ = url;
}
QList<MEMetaDictionary> MEExtractor::decrpMetas() const {
    std::lock_guard guard(mutex_);
    return decrpMetas_;
}
void MEExtractor::setDecrpMetas(const QList<MEMetaDictionary> &metas) {
    std::lock_guard guard(mutex_);
    decrpMetas_ = metas;
}
QList<MEMetaDictionary> MEExtractor::videoMetas() const {
    std::lock_guard guard(mutex_);
    return videoMetas_;
}
void MEExtractor::setVideoMetas(const QList<MEMetaDictionary> &metas) {
    std::lock_guard guard(mutex_);
    videoMetas_ = metas;
}
QList<MEMetaDictionary> MEExtractor::audioMetas() const {
    std::lock_guard guard(mutex_);
    return audioMetas_;
}
void MEExtractor::setAudioMetas(const QList<MEMetaDictionary> &metas) {
    std::lock_guard guard(mutex_);
    audioMetas_ = metas;
}
QList<MEMetaDictionary> MEExtractor::subtlMetas() const {
    std::lock_guard guard(mutex_);
    return subtlMetas_;
}
void MEExtractor::setSubtlMetas(const QList<MEMetaDictionary> &metas) {
    std::lock_guard guard(mutex_);
    subtlMetas_ = metas;
}

std::optional<MEMetaDictionary> MEExtractor::firstDecrpMetas() const {
    return first(decrpMetas());
}
std::optional<MEMetaDictionary> MEExtractor::firstVideoMetas() const {
    return first(videoMetas());
}
std::optional<MEMetaDictionary> MEExtractor::firstAudioMetas() const {
    return first(audioMetas());
}
std::optional<MEMetaDictionary> MEExtractor::firstSubtlMetas() const {
    return first(subtlMetas());
}
