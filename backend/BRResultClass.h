#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <functional>
#include <type_traits>

#include "backend/BRJSONModel.h"
#include "platform/foundation/Error.h"

// The class a request's answer is read into. Made with of<C>() for any type; only a record
// class (BRJSONModel or a class derived from it) can be read into. A default-made value is no
// class at all.
class BRResultClass {
public:
    using ImportOne = std::function<QVariant(const QJsonObject &, ErrorPtr *)>;
    using ImportList = std::function<QVariant(const QJsonArray &, ErrorPtr *)>;

    BRResultClass() = default;

    template <class C>
    static BRResultClass of();

    bool isNone() const { return name_.isEmpty(); }
    bool isRecordClass() const { return static_cast<bool>(importOne_); }
    const QString &name() const { return name_; }

    // A QVariant holding a C; invalid, with the mapper's error, when the import fails.
    QVariant importOne(const QJsonObject &object, ErrorPtr *error) const {
        return importOne_(object, error);
    }
    // A QVariant holding a QList<C> of the items that imported; the error is the last bad
    // item's.
    QVariant importList(const QJsonArray &array, ErrorPtr *error) const {
        return importList_(array, error);
    }

private:
    QString name_;
    ImportOne importOne_;
    ImportList importList_;
};

template <class C>
BRResultClass BRResultClass::of() {
    BRResultClass resultClass;
    if constexpr (requires { C::staticMetaObject.className(); }) {
        resultClass.name_ = QString::fromLatin1(C::staticMetaObject.className());
    } else {
        resultClass.name_ = QString::fromLatin1(QMetaType::fromType<C>().name());
    }
    if constexpr (std::is_base_of_v<BRJSONModel, C>) {
        resultClass.importOne_ = [](const QJsonObject &object, ErrorPtr *error) -> QVariant {
            const std::shared_ptr<C> record = JSONModel::importRecord<C>(object, error);
            return record ? QVariant::fromValue(*record) : QVariant();
        };
        resultClass.importList_ = [](const QJsonArray &array, ErrorPtr *error) -> QVariant {
            return QVariant::fromValue(JSONModel::importList<C>(array, error));
        };
    }
    return resultClass;
}
