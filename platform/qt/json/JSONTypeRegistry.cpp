/*
 * Keeps the process-wide table of codecs keyed by meta type id, guarded by a shared mutex: find
 * takes it shared, and add takes it exclusively. The table is a function-local static, and the
 * built-in codecs enter it through call_once before any add or find reaches it, so a record class
 * registering itself during static initialisation still finds the built-ins its addOptional needs.
 * Each built-in is a pair of typed functions wrapped by codecOf, which checks the variant's type
 * on export and turns a failed read into a type-mismatch error naming the expected form. Codecs
 * are stored as shared pointers to const, so a codec already found stays usable after a later add
 * replaces its entry.
 */
#include "platform/qt/json/JSONTypeRegistry.h"

#include <QDateTime>
#include <QHash>
#include <QUrl>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "platform/foundation/ErrorKeys.h"
#include "platform/qt/json/JSONValueTransformer.h"

namespace {

// 2^63 and 2^64, exactly representable as doubles.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// Reinterprets the variant's storage without a check, so the caller must first compare its meta
// type, as codecOf's toJSON does.
template <class T>
const T &valueOf(const QVariant &value) {
    return *static_cast<const T *>(value.constData());
}

QVariant mismatch(ErrorPtr *error, const char *expected) {
    if (error) {
        *error = makeJSONModelError(kJSONModelTypeMismatch,
                                    QStringLiteral("expected %1").arg(QLatin1String(expected)));
    }
    return {};
}

// A JSON number as a whole signed 64-bit number, when it is one.
std::optional<qint64> wholeNumber(const QJsonValue &json) {
    if (!json.isDouble()) {
        return std::nullopt;
    }
    // A value QJsonValue holds as an integer comes back as LongLong and keeps every digit, even
    // beyond 2^53. Otherwise the double must be finite, whole and in [-2^63, 2^63). For example,
    // 3.0 gives 3, 2.5 gives none, and 1e19 gives none.
    const QVariant number = json.toVariant();
    if (number.typeId() == QMetaType::LongLong) {
        return number.toLongLong();
    }
    const double d = json.toDouble();
    // The upper bound is exclusive because 2^63 itself does not fit in qint64, while -2^63 does.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -kTwo63 || d >= kTwo63) {
        return std::nullopt;
    }
    return static_cast<qint64>(d);
}

std::optional<quint64> wholeUnsigned(const QJsonValue &json) {
    if (!json.isDouble()) {
        return std::nullopt;
    }
    const QVariant number = json.toVariant();
    if (number.typeId() == QMetaType::LongLong) {
        const qint64 n = number.toLongLong();
        // A negative integer has no unsigned value and reads as none rather than wrapping.
        return n < 0 ? std::nullopt : std::optional<quint64>(static_cast<quint64>(n));
    }
    const double d = json.toDouble();
    // Here, unlike the signed case, 2^64 itself is accepted, so that the maximum written by
    // unsignedToJSON reads back.
    if (!std::isfinite(d) || std::trunc(d) != d || d < 0 || d > kTwo64) {
        return std::nullopt;
    }
    // The largest value is written as 2^64, the nearest double.
    return d == kTwo64 ? std::numeric_limits<quint64>::max() : static_cast<quint64>(d);
}

// Lifts a typed pair of conversions onto variants. A failed read becomes the mismatch error
// "expected " followed by the given text.
template <class T>
JSONTypeCodec codecOf(std::function<std::optional<QJsonValue>(const T &)> toJSON,
                      std::function<std::optional<T>(const QJsonValue &)> fromJSON,
                      const char *expected) {
    JSONTypeCodec codec;
    codec.toJSON = [toJSON](const QVariant &value) -> std::optional<QJsonValue> {
        if (value.metaType() != QMetaType::fromType<T>()) {
            return std::nullopt;
        }
        return toJSON(valueOf<T>(value));
    };
    codec.fromJSON = [fromJSON, expected](const QJsonValue &json, ErrorPtr *error) -> QVariant {
        std::optional<T> value = fromJSON(json);
        if (!value) {
            return mismatch(error, expected);
        }
        return QVariant::fromValue(std::move(*value));
    };
    return codec;
}

struct Registry {
    std::shared_mutex mutex;
    // Keyed by the int meta type id. A later insert for the same id replaces the earlier codec.
    QHash<int, std::shared_ptr<const JSONTypeCodec>> codecs;

    void addBuiltIns();
};

Registry &registry() {
    static Registry instance;
    return instance;
}

std::optional<bool> boolFromJSON(const QJsonValue &j) {
    return j.isBool() ? std::optional<bool>(j.toBool()) : std::nullopt;
}

std::optional<int> intFromJSON(const QJsonValue &j) {
    const auto n = wholeNumber(j);
    // The range check is done on the 64-bit value, so 2147483648 reads as none instead of wrapping
    // to a negative int.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*n);
}

// Values up to 2^63 - 1 stay exact integers. Larger ones go out as the nearest double, so 2^63 + 1
// is written as 9223372036854775808.0 and 2^64 - 1 as 2^64.
std::optional<QJsonValue> unsignedToJSON(const quint64 &n) {
    if (n <= static_cast<quint64>(std::numeric_limits<qint64>::max())) {
        return QJsonValue(static_cast<qint64>(n));
    }
    return QJsonValue(static_cast<double>(n));
}

std::optional<QJsonValue> doubleToJSON(const double &d) {
    // Null is a value, not none, so a non-finite optional double is written as null rather than
    // left out. Reading that null back counts as absent.
    return std::isfinite(d) ? QJsonValue(d) : QJsonValue(QJsonValue::Null);
}

std::optional<double> doubleFromJSON(const QJsonValue &j) {
    if (!j.isDouble() || !std::isfinite(j.toDouble())) {
        return std::nullopt;
    }
    return j.toDouble();
}

std::optional<QString> stringFromJSON(const QJsonValue &j) {
    return j.isString() ? std::optional<QString>(j.toString()) : std::nullopt;
}

std::optional<QJsonValue> urlToJSON(const QUrl &url) {
    if (url.isEmpty() || !url.isValid()) {
        return std::nullopt;
    }
    return QJsonValue(url.toString(QUrl::FullyEncoded));
}

std::optional<QUrl> urlFromJSON(const QJsonValue &j) {
    if (!j.isString()) {
        return std::nullopt;
    }
    // Tolerant parsing accepts text with unencoded characters, which is then normalised by the
    // second parse below.
    const QUrl parsed(j.toString(), QUrl::TolerantMode);
    if (parsed.isEmpty() || !parsed.isValid()) {
        return std::nullopt;
    }
    // Read back from the text it is written as, so that a URL read from either text compares
    // equal (a "#" inside a fragment is kept as given but written as %23).
    const QUrl url(parsed.toString(QUrl::FullyEncoded), QUrl::TolerantMode);
    if (url.isEmpty() || !url.isValid()) {
        return std::nullopt;
    }
    return url;
}

std::optional<QJsonValue> dateToJSON(const QDateTime &date) {
    const QString text = JSONValueTransformer::stringFromDate(date);
    // Only a null text means absent. An installed conversion that returns empty but non-null text
    // writes "".
    if (text.isNull()) {
        return std::nullopt;
    }
    return QJsonValue(text);
}

std::optional<QDateTime> dateFromJSON(const QJsonValue &j) {
    if (!j.isString()) {
        return std::nullopt;
    }
    return JSONValueTransformer::dateFromString(j.toString());
}

template <class T>
std::optional<QJsonValue> plainToJSON(const T &value) {
    // Relies on QJsonValue having a constructor for T. It is used only for bool, int, qint64 and
    // QString.
    return QJsonValue(value);
}

void Registry::addBuiltIns() {
    // Inserts straight into the table because the caller already holds the mutex exclusively.
    const auto put = [this](QMetaType type, JSONTypeCodec codec) {
        codecs.insert(type.id(), std::make_shared<const JSONTypeCodec>(std::move(codec)));
    };
    put(QMetaType::fromType<bool>(), codecOf<bool>(plainToJSON<bool>, boolFromJSON, "a boolean"));
    put(QMetaType::fromType<int>(),
        codecOf<int>(plainToJSON<int>, intFromJSON, "a 32-bit integer"));
    put(QMetaType::fromType<qint64>(),
        codecOf<qint64>(plainToJSON<qint64>, wholeNumber, "a 64-bit integer"));
    put(QMetaType::fromType<quint64>(),
        codecOf<quint64>(unsignedToJSON, wholeUnsigned, "an unsigned 64-bit integer"));
    put(QMetaType::fromType<double>(), codecOf<double>(doubleToJSON, doubleFromJSON, "a number"));
    put(QMetaType::fromType<QString>(),
        codecOf<QString>(plainToJSON<QString>, stringFromJSON, "a text"));
    put(QMetaType::fromType<QUrl>(), codecOf<QUrl>(urlToJSON, urlFromJSON, "a URL text"));
    put(QMetaType::fromType<QDateTime>(),
        codecOf<QDateTime>(dateToJSON, dateFromJSON, "a date text"));
    // Reads the plain codec directly instead of calling addOptional, which would call find: that
    // re-enters call_once and waits for the mutex this function already holds. Each call must
    // therefore come after the put of its plain type, or the inner codec would be null.
    const auto putOptional = [this, &put]<class T>(const T *) {
        put(QMetaType::fromType<std::optional<T>>(),
            JSONTypeRegistry::optionalCodec<T>(codecs.value(QMetaType::fromType<T>().id())));
    };
    putOptional(static_cast<const bool *>(nullptr));
    putOptional(static_cast<const int *>(nullptr));
    putOptional(static_cast<const qint64 *>(nullptr));
    putOptional(static_cast<const quint64 *>(nullptr));
    putOptional(static_cast<const double *>(nullptr));
    putOptional(static_cast<const QString *>(nullptr));
    putOptional(static_cast<const QUrl *>(nullptr));
    // A date text in another format reads as no date, so one odd date costs its property,
    // not the whole record. A required date still needs a readable one.
    JSONTypeCodec optionalDate = JSONTypeRegistry::optionalCodec<QDateTime>(
        codecs.value(QMetaType::fromType<QDateTime>().id()));
    // Only a string the transformer cannot read becomes an empty optional, with no error. A
    // non-string such as 5 still goes through the plain codec and fails with "expected a date
    // text". A readable string is parsed twice.
    optionalDate.fromJSON = [read = optionalDate.fromJSON](const QJsonValue &json,
                                                           ErrorPtr *error) -> QVariant {
        if (json.isString() && !JSONValueTransformer::dateFromString(json.toString())) {
            return QVariant::fromValue(std::optional<QDateTime>());
        }
        return read(json, error);
    };
    put(QMetaType::fromType<std::optional<QDateTime>>(), std::move(optionalDate));
}

std::once_flag builtInsOnce;

// Every add and find goes through this accessor, so the built-ins are in the table before any
// other entry and before any lookup.
Registry &readyRegistry() {
    Registry &r = registry();
    std::call_once(builtInsOnce, [&r] {
        std::unique_lock lock(r.mutex);
        r.addBuiltIns();
    });
    return r;
}

}  // namespace

ErrorPtr makeJSONModelError(JSONModelErrorCode code, const QString &message) {
    // The message is stored as std::string under the localized-description key, which
    // aboutProperty in JSONModel.cpp reads back.
    return Error::make(kJSONModelErrorDomain, code,
                       {{kErrorLocalizedDescriptionKey, message.toStdString()}});
}

void JSONTypeRegistry::add(QMetaType type, JSONTypeCodec codec) {
    // The shared codec is built before locking to keep the exclusive section short.
    auto shared = std::make_shared<const JSONTypeCodec>(std::move(codec));
    Registry &r = readyRegistry();
    std::unique_lock lock(r.mutex);
    r.codecs.insert(type.id(), std::move(shared));
}

std::shared_ptr<const JSONTypeCodec> JSONTypeRegistry::find(QMetaType type) {
    Registry &r = readyRegistry();
    std::shared_lock lock(r.mutex);
    // QHash::value yields a null pointer for an id nobody added.
    return r.codecs.value(type.id());
}
