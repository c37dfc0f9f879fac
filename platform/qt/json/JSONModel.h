#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaObject>
#include <QMetaProperty>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/qt/json/JSONTypeRegistry.h"

// What the mapper knows of one record class, learnt once per class.
struct JSONModelClass {
    const QMetaObject *metaObject = nullptr;
    // Property names whose value must be present: read they must not be missing or null,
    // written an absent one is null.
    QSet<QString> requiredProperties;
    // A bad item of a list of these records is skipped instead of failing the list.
    bool continueArrayNextItem = false;
};

// The base of every JSON-mapped record. A record class is a Q_GADGET whose Q_PROPERTYs are
// its fields, of the types JSONTypeRegistry knows; std::optional marks a field that may be
// absent (a plain number or flag always has a value). The class puts PIVORA_JSON_MODEL(Class)
// after Q_GADGET and PIVORA_JSON_MODEL_REGISTER(Class) in its source file, and may hide the
// three class-level answers below with its own static functions.
//
// One JSON member per property, named by the process-wide JSONKeyMapper; dates through the
// process-wide JSONValueTransformer. Records are values; the mapper's functions may run on any
// thread, each record used by one thread at a time.
class JSONModel {
    Q_GADGET

public:
    JSONModel() = default;
    JSONModel(const JSONModel &) = default;
    JSONModel &operator=(const JSONModel &) = default;
    virtual ~JSONModel();
    bool operator==(const JSONModel &) const = default;

    // Class-level answers. A property is required when it is listed in mustExistProperties()
    // or propertyIsOptional() says no for its name (the property name, not the JSON key). By
    // default every property is required and a bad list item fails the list.
    static QStringList mustExistProperties() { return {}; }
    static bool propertyIsOptional(const QString &) { return false; }
    static bool continueArrayNextItem() { return false; }

    // Export: an absent optional property is left out, an absent required one is null. A
    // property of a type the mapper does not know is not written (and fails an import).
    QJsonObject toDictionary() const;
    QString toJSONString() const;
    // Keyed archiving: the record's JSON text under "json".
    void encodeWithCoder(QVariantMap &coder) const;

    // Fills this record from a JSON object (members that are missing leave their property as
    // it is); false, with the mapper's error, when the value is not an object, a required
    // property is missing or null, or a member does not convert. The record may then be
    // partly filled.
    bool importValue(const QJsonValue &value, ErrorPtr *error);

    // Imports one record; none, with the error, on failure.
    template <class C>
    static std::shared_ptr<C> importRecord(const QJsonObject &object, ErrorPtr *error);
    // Imports the items in order. With the class's continueArrayNextItem a bad item is skipped
    // and the error is the last bad item's; without it a bad item gives an empty list, and
    // `failed` is set.
    template <class C>
    static QList<C> importList(const QJsonArray &array, ErrorPtr *error, bool *failed = nullptr);
    template <class C>
    static std::shared_ptr<C> importText(const QString &text, ErrorPtr *error);
    // None when the archive holds no text under "json" or the text does not import.
    template <class C>
    static std::shared_ptr<C> importArchive(const QVariantMap &coder);

    template <class C>
    static const JSONModelClass &classOf();
    // Makes C, QList<C> and std::optional of both known to the mapper. Idempotent.
    template <class C>
    static void registerModel();

    static constexpr const char *kArchiveKey = "json";

protected:
    virtual const JSONModelClass &jsonClass() const;
    // This record as its most derived gadget, for the meta-object calls.
    virtual const void *jsonGadget() const { return this; }
    virtual void *jsonGadget() { return this; }

private:
    static std::optional<QJsonObject> parseObject(const QString &text, ErrorPtr *error);
};

#define PIVORA_JSON_MODEL(Class)                                                                   \
public:                                                                                            \
    static std::shared_ptr<Class> initWithDictionary(const QJsonObject &dictionary,                \
                                                     ErrorPtr *error = nullptr) {                  \
        return JSONModel::importRecord<Class>(dictionary, error);                                  \
    }                                                                                              \
    static QList<Class> arrayOfModelsFromDictionaries(const QJsonArray &dictionaries,              \
                                                      ErrorPtr *error = nullptr) {                 \
        return JSONModel::importList<Class>(dictionaries, error);                                  \
    }                                                                                              \
    static std::shared_ptr<Class> initWithString(const QString &text, ErrorPtr *error = nullptr) { \
        return JSONModel::importText<Class>(text, error);                                          \
    }                                                                                              \
    static std::shared_ptr<Class> initWithCoder(const QVariantMap &coder) {                        \
        return JSONModel::importArchive<Class>(coder);                                             \
    }                                                                                              \
                                                                                                   \
protected:                                                                                         \
    const JSONModelClass &jsonClass() const override {                                             \
        return JSONModel::classOf<Class>();                                                        \
    }                                                                                              \
    const void *jsonGadget() const override {                                                      \
        return this;                                                                               \
    }                                                                                              \
    void *jsonGadget() override {                                                                  \
        return this;                                                                               \
    }                                                                                              \
                                                                                                   \
private:

// Registers the class when its source file is linked, so that records holding it as a
// property find its codec before the class is used on its own.
#define PIVORA_JSON_MODEL_REGISTER(Class)                    \
    namespace {                                              \
    [[maybe_unused]] const bool jsonModelRegistered##Class = \
        (JSONModel::registerModel<Class>(), true);           \
    }

template <class C>
std::shared_ptr<C> JSONModel::importRecord(const QJsonObject &object, ErrorPtr *error) {
    auto record = std::make_shared<C>();
    ErrorPtr failure;
    if (!record->importValue(object, &failure)) {
        if (error) {
            *error = failure;
        }
        return nullptr;
    }
    if (error) {
        error->reset();
    }
    return record;
}

template <class C>
QList<C> JSONModel::importList(const QJsonArray &array, ErrorPtr *error, bool *failed) {
    const bool skipBadItems = classOf<C>().continueArrayNextItem;
    QList<C> records;
    ErrorPtr lastFailure;
    bool listFailed = false;
    for (const QJsonValue &item : array) {
        C record;
        ErrorPtr failure;
        if (record.importValue(item, &failure)) {
            records.append(std::move(record));
            continue;
        }
        lastFailure = failure;
        if (!skipBadItems) {
            records.clear();
            listFailed = true;
            break;
        }
    }
    if (error) {
        *error = lastFailure;
    }
    if (failed) {
        *failed = listFailed;
    }
    return records;
}

template <class C>
std::shared_ptr<C> JSONModel::importText(const QString &text, ErrorPtr *error) {
    const std::optional<QJsonObject> object = parseObject(text, error);
    if (!object) {
        return nullptr;
    }
    return importRecord<C>(*object, error);
}

template <class C>
std::shared_ptr<C> JSONModel::importArchive(const QVariantMap &coder) {
    const QVariant text = coder.value(QLatin1String(kArchiveKey));
    if (text.typeId() != QMetaType::QString) {
        return nullptr;
    }
    return importText<C>(text.toString(), nullptr);
}

template <class C>
const JSONModelClass &JSONModel::classOf() {
    static const JSONModelClass info = [] {
        registerModel<C>();
        JSONModelClass c;
        c.metaObject = &C::staticMetaObject;
        const QStringList required = C::mustExistProperties();
        for (int i = 0; i < c.metaObject->propertyCount(); ++i) {
            const QString name = QString::fromLatin1(c.metaObject->property(i).name());
            if (required.contains(name) || !C::propertyIsOptional(name)) {
                c.requiredProperties.insert(name);
            }
        }
        c.continueArrayNextItem = C::continueArrayNextItem();
        return c;
    }();
    return info;
}

template <class C>
void JSONModel::registerModel() {
    static const bool registered = [] {
        JSONTypeCodec record;
        record.toJSON = [](const QVariant &value) -> std::optional<QJsonValue> {
            if (value.metaType() != QMetaType::fromType<C>()) {
                return std::nullopt;
            }
            return QJsonValue(static_cast<const C *>(value.constData())->toDictionary());
        };
        record.fromJSON = [](const QJsonValue &json, ErrorPtr *error) -> QVariant {
            if (!json.isObject()) {
                if (error) {
                    *error = makeJSONModelError(kJSONModelTypeMismatch,
                                                QStringLiteral("expected a record"));
                }
                return {};
            }
            C item;
            if (!item.importValue(json, error)) {
                return {};
            }
            return QVariant::fromValue(std::move(item));
        };
        JSONTypeRegistry::add(QMetaType::fromType<C>(), std::move(record));

        JSONTypeCodec list;
        list.toJSON = [](const QVariant &value) -> std::optional<QJsonValue> {
            if (value.metaType() != QMetaType::fromType<QList<C>>()) {
                return std::nullopt;
            }
            QJsonArray array;
            for (const C &item : *static_cast<const QList<C> *>(value.constData())) {
                array.append(item.toDictionary());
            }
            return QJsonValue(array);
        };
        list.fromJSON = [](const QJsonValue &json, ErrorPtr *error) -> QVariant {
            if (!json.isArray()) {
                if (error) {
                    *error = makeJSONModelError(kJSONModelTypeMismatch,
                                                QStringLiteral("expected a list of records"));
                }
                return {};
            }
            bool failed = false;
            QList<C> items = importList<C>(json.toArray(), error, &failed);
            if (failed) {
                return {};
            }
            return QVariant::fromValue(std::move(items));
        };
        JSONTypeRegistry::add(QMetaType::fromType<QList<C>>(), std::move(list));

        JSONTypeRegistry::addOptional<C>();
        JSONTypeRegistry::addOptional<QList<C>>();
        return true;
    }();
    (void)registered;
}
