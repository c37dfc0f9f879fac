#pragma once

#include <QString>
#include <optional>

#include "backend/BRJSONModel.h"

// What a conversion's output is for, and where it goes.
class BRPurpose : public BRJSONModel {
    Q_GADGET
    BR_JSON_MODEL(BRPurpose)
    Q_PROPERTY(std::optional<QString> name MEMBER name_)
    Q_PROPERTY(std::optional<QString> target MEMBER target_)

public:
    BRPurpose() = default;
    ~BRPurpose() override;
    bool operator==(const BRPurpose &) const = default;

    // A plain BRPurpose with the two texts, whatever class asks.
    static BRPurpose initWithName(const QString &name, const QString &target);

    const std::optional<QString> &name() const { return name_; }
    void setName(std::optional<QString> name) { name_ = std::move(name); }
    const std::optional<QString> &target() const { return target_; }
    void setTarget(std::optional<QString> target) { target_ = std::move(target); }

private:
    std::optional<QString> name_;
    std::optional<QString> target_;
};
