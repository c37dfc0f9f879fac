/*
 * Declares a key-value record read from JSON. Its key must be present and its value may be absent,
 * and both are reached through plain accessors.
 */
#pragma once

#include <QString>
#include <optional>

#include "backend/BRJSONModel.h"

// A key and its value, as the backend hands settings out.
class BRParameter : public BRJSONModel {
    Q_GADGET
    BR_JSON_MODEL(BRParameter)
    Q_PROPERTY(std::optional<QString> key MEMBER key_)
    Q_PROPERTY(std::optional<QString> value MEMBER value_)

public:
    BRParameter() = default;
    ~BRParameter() override;
    bool operator==(const BRParameter &) const = default;

    // An object without "key" fails to import as this record. Inside a list of records, that item
    // is skipped and the rest are read.
    static QStringList mustExistProperties() { return {QStringLiteral("key")}; }

    const std::optional<QString> &key() const { return key_; }
    void setKey(std::optional<QString> key) { key_ = std::move(key); }
    const std::optional<QString> &value() const { return value_; }
    void setValue(std::optional<QString> value) { value_ = std::move(value); }

private:
    std::optional<QString> key_;
    std::optional<QString> value_;
};
