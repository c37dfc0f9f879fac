// Any text as a media metadata record (with its track lists), as its keyed archive and as a
// list of records, under both key mappings. Whatever imports must export to a form that
// imports again to an equal record, through a JSON object, its text and its archive; a failed
// import always says why.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QVariantMap>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/VAssetExtraInfo.h"
#include "media/VAssetMetadata.h"
#include "platform/qt/json/JSONKeyMapper.h"

namespace {

template <class Record>
void checkRoundTrip(const Record &record) {
    const auto fromObject = Record::initWithDictionary(record.toDictionary());
    if (!fromObject || !(*fromObject == record)) {
        abort();
    }
    const auto fromText = Record::initWithString(record.toJSONString());
    if (!fromText || !(*fromText == record)) {
        abort();
    }
    QVariantMap coder;
    record.encodeWithCoder(coder);
    const auto fromArchive = Record::initWithCoder(coder);
    if (!fromArchive || !(*fromArchive == record)) {
        abort();
    }
}

template <class Record>
void importText(const QString &text) {
    ErrorPtr error;
    const auto record = Record::initWithString(text, &error);
    if (!record) {
        if (!error) {
            abort();
        }
    } else {
        if (error) {
            abort();
        }
        checkRoundTrip(*record);
    }
    const auto archived = Record::initWithCoder({{QStringLiteral("json"), text}});
    if (bool(archived) != bool(record) || (archived && !(*archived == *record))) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    for (const bool snakeCase : {false, true}) {
        if (snakeCase) {
            JSONKeyMapper::useSnakeCaseKeys();
        } else {
            JSONKeyMapper::usePropertyNames();
        }
        importText<VAssetMetadata>(text);
        importText<VAssetExtraInfo>(text);
        if (document.isArray()) {
            ErrorPtr error;
            const QList<VAssetMetadata> records =
                VAssetMetadata::arrayOfModelsFromDictionaries(document.array(), &error);
            if (records.size() > document.array().size()) {
                abort();
            }
            for (const VAssetMetadata &record : records) {
                checkRoundTrip(record);
            }
        }
    }
    return 0;
}
