/*
 * Moves a record's Q_PROPERTYs to and from a JSON object by walking the class's meta-object and
 * handing each property value to the codec that JSONTypeRegistry holds for its meta type. Export
 * (toDictionary, with toJSONString and encodeWithCoder built on it) and import (importValue, which
 * the header's import templates call) both take their class facts from the virtual jsonClass() and
 * jsonGadget(), so the subclass overrides set the meta-object, the required set and the object
 * that properties are read from and written to. Member names pass through JSONKeyMapper in both
 * directions. Import stops at the first failing property, and properties written before it keep
 * their new values.
 */
#include "platform/qt/json/JSONModel.h"

#include <QJsonDocument>
#include <QMetaProperty>

#include "platform/foundation/ErrorKeys.h"
#include "platform/qt/json/JSONKeyMapper.h"

namespace {

// The member a property reads from: its own key first; after the switch to snake_case also
// any key that maps back to the property name (in the object's key order).
QJsonValue memberFor(const QJsonObject &object, const QString &propertyName) {
    // The exact key wins. With snake_case in force, {"os_version": 1, "osVersion": 2} reads 1 into
    // osVersion, and the scan below runs only when "os_version" is absent.
    const auto exact = object.constFind(JSONKeyMapper::jsonKeyFromPropertyName(propertyName));
    if (exact != object.constEnd()) {
        return *exact;
    }
    // Only under snake_case can a different key map back to the property. For example,
    // "OS_VERSION" becomes "Os"+"Version", whose first letter is lowered to "osVersion", and a key
    // without "_" such as "osVersion" is kept as it is. The first match wins.
    if (JSONKeyMapper::isSnakeCase()) {
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (JSONKeyMapper::propertyNameFromJSONKey(it.key()) == propertyName) {
                return *it;
            }
        }
    }
    return QJsonValue(QJsonValue::Undefined);
}

// Puts the property name in front of the cause's description and keeps the cause's code. A cause
// "expected a boolean" on "enabled" becomes "property enabled: expected a boolean". With no cause,
// for example when writeOnGadget refuses an already converted value, the code falls back to a type
// mismatch.
ErrorPtr aboutProperty(const ErrorPtr &cause, const QString &propertyName) {
    QString message = QStringLiteral("property %1").arg(propertyName);
    if (cause) {
        const auto text = cause->userInfo().find(kErrorLocalizedDescriptionKey);
        if (text != cause->userInfo().end()) {
            message += QStringLiteral(": ") + QString::fromStdString(text->second);
        }
    }
    return makeJSONModelError(
        cause ? static_cast<JSONModelErrorCode>(cause->code()) : kJSONModelTypeMismatch, message);
}

}  // namespace

JSONModel::~JSONModel() = default;

// The base answer. The PIVORA_JSON_MODEL macro overrides it with classOf<Class>() so that the
// subclass's properties are walked.
const JSONModelClass &JSONModel::jsonClass() const {
    return classOf<JSONModel>();
}

QJsonObject JSONModel::toDictionary() const {
    const JSONModelClass &cls = jsonClass();
    const QMetaObject *meta = cls.metaObject;
    QJsonObject object;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString name = QString::fromLatin1(property.name());
        // A property type with no codec is silently left out of the export, whereas an import
        // fails on it when its member is present.
        const auto codec = JSONTypeRegistry::find(property.metaType());
        if (!codec) {
            continue;
        }
        // The property is read through jsonGadget(), the most derived object, because the property
        // indices come from the derived class's meta-object.
        const std::optional<QJsonValue> json = codec->toJSON(property.readOnGadget(jsonGadget()));
        const QString key = JSONKeyMapper::jsonKeyFromPropertyName(name);
        // A codec gives none for an absent optional, an empty or invalid URL, or a date without
        // text. Only a required property is then written as an explicit null.
        if (json) {
            object.insert(key, *json);
        } else if (cls.requiredProperties.contains(name)) {
            object.insert(key, QJsonValue(QJsonValue::Null));
        }
    }
    return object;
}

QString JSONModel::toJSONString() const {
    // Compact UTF-8 text. It is also the form stored by encodeWithCoder and read back by
    // importArchive.
    return QString::fromUtf8(QJsonDocument(toDictionary()).toJson(QJsonDocument::Compact));
}

void JSONModel::encodeWithCoder(QVariantMap &coder) const {
    coder.insert(QLatin1String(kArchiveKey), toJSONString());
}

bool JSONModel::importValue(const QJsonValue &value, ErrorPtr *error) {
    if (!value.isObject()) {
        if (error) {
            *error = makeJSONModelError(kJSONModelInvalidData, QStringLiteral("not a JSON object"));
        }
        return false;
    }
    const QJsonObject object = value.toObject();
    const JSONModelClass &cls = jsonClass();
    const QMetaObject *meta = cls.metaObject;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString name = QString::fromLatin1(property.name());
        const QJsonValue member = memberFor(object, name);
        // Missing and null are treated alike. An optional property then keeps its current value,
        // and a required one fails the whole import.
        if (member.isUndefined() || member.isNull()) {
            if (cls.requiredProperties.contains(name)) {
                if (error) {
                    *error = makeJSONModelError(
                        kJSONModelMissingRequired,
                        QStringLiteral("required property %1 is missing").arg(name));
                }
                return false;
            }
            continue;
        }
        // The codec is looked up only for present members, so a property of an unknown type whose
        // member is absent does not fail the import.
        const auto codec = JSONTypeRegistry::find(property.metaType());
        if (!codec) {
            if (error) {
                *error = makeJSONModelError(
                    kJSONModelTypeMismatch,
                    QStringLiteral("property %1 has a type the mapper does not know").arg(name));
            }
            return false;
        }
        ErrorPtr cause;
        const QVariant converted = codec->fromJSON(member, &cause);
        // An invalid variant means the codec refused the member and usually filled cause. A failed
        // write has no cause, and aboutProperty then reports a type mismatch.
        if (!converted.isValid() || !property.writeOnGadget(jsonGadget(), converted)) {
            if (error) {
                *error = aboutProperty(cause, name);
            }
            return false;
        }
    }
    return true;
}

std::optional<QJsonObject> JSONModel::parseObject(const QString &text, ErrorPtr *error) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // A null document means the text did not parse, and parseError says why. Any other non-object,
    // such as an array, parsed but has the wrong shape.
    if (!document.isObject()) {
        if (error) {
            *error = makeJSONModelError(
                kJSONModelInvalidData,
                document.isNull()
                    ? QStringLiteral("not JSON text: %1").arg(parseError.errorString())
                    : QStringLiteral("not a JSON object"));
        }
        return std::nullopt;
    }
    return document.object();
}
