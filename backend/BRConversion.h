/*
 * Declares the conversion job as a JSON gadget whose four optional properties are bound directly
 * to members, so the model's reading and writing go straight to the fields. Each field has a plain
 * getter and a setter that moves its argument in.
 */
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "backend/BRJSONModel.h"
#include "backend/BRPurpose.h"
#include "media/VAssetMetadata.h"

// A conversion job: the command to run, what its outputs are for and the media it reads.
class BRConversion : public BRJSONModel {
    Q_GADGET
    BR_JSON_MODEL(BRConversion)
    Q_PROPERTY(std::optional<QString> command MEMBER command_)
    Q_PROPERTY(std::optional<QList<BRPurpose>> purposes MEMBER purposes_)
    Q_PROPERTY(std::optional<QList<VAssetMetadata>> medias MEMBER medias_)
    Q_PROPERTY(std::optional<QString> installationToken MEMBER installationToken_)

public:
    BRConversion() = default;
    ~BRConversion() override;
    // Defaulted equality compares all four optionals, so two jobs differ when a field is set in
    // one and not the other.
    bool operator==(const BRConversion &) const = default;

    const std::optional<QString> &command() const { return command_; }
    void setCommand(std::optional<QString> command) { command_ = std::move(command); }
    const std::optional<QList<BRPurpose>> &purposes() const { return purposes_; }
    void setPurposes(std::optional<QList<BRPurpose>> purposes) { purposes_ = std::move(purposes); }
    const std::optional<QList<VAssetMetadata>> &medias() const { return medias_; }
    void setMedias(std::optional<QList<VAssetMetadata>> medias) { medias_ = std::move(medias); }
    const std::optional<QString> &installationToken() const { return installationToken_; }
    // Setters take their argument by value and move it, so a caller passing a temporary avoids a
    // copy.
    void setInstallationToken(std::optional<QString> token) {
        installationToken_ = std::move(token);
    }

private:
    std::optional<QString> command_;
    // None and an empty list are distinct values here and compare unequal.
    std::optional<QList<BRPurpose>> purposes_;
    std::optional<QList<VAssetMetadata>> medias_;
    std::optional<QString> installationToken_;
};
