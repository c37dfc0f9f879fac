#pragma once

#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"

// Errors of the JSON-to-model mapper, in the domain "JSONModel".
inline constexpr const char *kJSONModelErrorDomain = "JSONModel";
enum JSONModelErrorCode {
    // Not JSON text, not a JSON object, or an archive without its text.
    kJSONModelInvalidData = 1,
    // A required property is missing or null.
    kJSONModelMissingRequired = 2,
    // A member whose value does not convert to its property's type.
    kJSONModelTypeMismatch = 3,
};
ErrorPtr makeJSONModelError(JSONModelErrorCode code, const QString &message);

// How the mapper converts the values of one property type.
struct JSONTypeCodec {
    // The JSON form of a value; none when the value is absent.
    std::function<std::optional<QJsonValue>(const QVariant &value)> toJSON;
    // The value of a JSON value that is neither missing nor null; an invalid QVariant, and the
    // error, when it does not convert.
    std::function<QVariant(const QJsonValue &json, ErrorPtr *error)> fromJSON;
};

// The property types the mapper knows, by meta type. Built in: bool, int, qint64, quint64,
// double, QString, QUrl, QDateTime and std::optional of each; record classes add themselves,
// their lists and std::optional of both (JSONModel::registerModel). Safe from any thread.
//
// Numbers: qint64 travels exactly over its whole range; quint64 exactly up to 2^63 - 1 and
// above that as the nearest JSON double (read back saturated at the type's maximum). A JSON
// number read into an integer must be whole and in range. A double that is not finite has no
// JSON number and is written as null. URLs travel as their full encoded text; an empty or
// invalid URL and a date without text form count as absent.
class JSONTypeRegistry {
public:
    static void add(QMetaType type, JSONTypeCodec codec);
    // Null for a type nobody registered.
    static std::shared_ptr<const JSONTypeCodec> find(QMetaType type);

    // std::optional<T> over the codec of T, which must be registered: none is absent.
    template <class T>
    static void addOptional() {
        if (auto inner = find(QMetaType::fromType<T>())) {
            add(QMetaType::fromType<std::optional<T>>(), optionalCodec<T>(std::move(inner)));
        }
    }
    template <class T>
    static JSONTypeCodec optionalCodec(std::shared_ptr<const JSONTypeCodec> inner);
};

template <class T>
JSONTypeCodec JSONTypeRegistry::optionalCodec(std::shared_ptr<const JSONTypeCodec> inner) {
    JSONTypeCodec codec;
    codec.toJSON = [inner](const QVariant &value) -> std::optional<QJsonValue> {
        if (value.metaType() != QMetaType::fromType<std::optional<T>>()) {
            return std::nullopt;
        }
        const auto &optional = *static_cast<const std::optional<T> *>(value.constData());
        if (!optional) {
            return std::nullopt;
        }
        return inner->toJSON(QVariant::fromValue(*optional));
    };
    codec.fromJSON = [inner](const QJsonValue &json, ErrorPtr *error) -> QVariant {
        const QVariant value = inner->fromJSON(json, error);
        if (!value.isValid()) {
            return {};
        }
        return QVariant::fromValue(std::optional<T>(*static_cast<const T *>(value.constData())));
    };
    return codec;
}
