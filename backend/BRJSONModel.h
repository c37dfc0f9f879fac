#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/qt/json/JSONModel.h"

// The base of the backend's records. A property is optional unless the record class lists it
// in mustExistProperties(); a bad item of a list of records is skipped. Dates travel as
// "yyyy-MM-dd'T'HH:mm:ss.SSSZ" in UTC ("2015-11-27T10:15:30.123+0000") whatever the locale.
//
// A record class puts BR_JSON_MODEL(Class) after Q_GADGET, hides mustExistProperties() when it
// has required properties, and registers itself in its source file with
// PIVORA_JSON_MODEL_REGISTER(Class). Records are values; a property that refers to another
// record shares it through a std::shared_ptr (see registerShared). Main thread only, like the
// client that sends them.
class BRJSONModel : public JSONModel {
    Q_GADGET
    PIVORA_JSON_MODEL(BRJSONModel)

public:
    BRJSONModel() = default;
    ~BRJSONModel() override;
    bool operator==(const BRJSONModel &) const = default;

    static QStringList mustExistProperties() { return {}; }
    static bool propertyIsOptional(const QString &propertyName);
    static bool continueArrayNextItem() { return true; }

    // True unless the name equals, character for character, an entry of the list.
    static bool isOptionalIn(const QStringList &mustExist, const QString &propertyName);

    // The date conversion of every record class of the process, the media records included.
    // None when the text is not of the form.
    static std::optional<QDateTime> NSDateFromNSString(const QString &text);
    static QString JSONObjectFromNSDate(const QDateTime &date);
    // Installs the pair above for the whole process. Idempotent.
    static void installDateConversion();

    // Makes std::shared_ptr<C> a property type of the mapper: an empty pointer is absent, a
    // record is its object. Idempotent.
    template <class C>
    static void registerShared();
};

// The class-level answers of one record class, asked of that class itself.
#define BR_JSON_MODEL(Class)                                             \
    PIVORA_JSON_MODEL(Class)                                             \
                                                                         \
public:                                                                  \
    static bool propertyIsOptional(const QString &propertyName) {        \
        return isOptionalIn(Class::mustExistProperties(), propertyName); \
    }                                                                    \
                                                                         \
private:

template <class C>
void BRJSONModel::registerShared() {
    static const bool registered = [] {
        JSONModel::registerModel<C>();
        JSONTypeCodec codec;
        codec.toJSON = [](const QVariant &value) -> std::optional<QJsonValue> {
            if (value.metaType() != QMetaType::fromType<std::shared_ptr<C>>()) {
                return std::nullopt;
            }
            const auto &record = *static_cast<const std::shared_ptr<C> *>(value.constData());
            if (!record) {
                return std::nullopt;
            }
            return QJsonValue(record->toDictionary());
        };
        codec.fromJSON = [](const QJsonValue &json, ErrorPtr *error) -> QVariant {
            if (!json.isObject()) {
                if (error) {
                    *error = makeJSONModelError(kJSONModelTypeMismatch,
                                                QStringLiteral("expected a record"));
                }
                return {};
            }
            auto record = std::make_shared<C>();
            if (!record->importValue(json, error)) {
                return {};
            }
            return QVariant::fromValue(std::move(record));
        };
        JSONTypeRegistry::add(QMetaType::fromType<std::shared_ptr<C>>(), std::move(codec));
        return true;
    }();
    (void)registered;
}
