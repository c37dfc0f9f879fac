/*
 * Declares a recording with a title, an orientation, a duration and the installation that made it.
 * It does not override mustExistProperties, so every property is optional on import.
 */
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "backend/BRInstallation.h"
#include "backend/BRJSONModel.h"

// A recording made by an installation.
class BRRecording : public BRJSONModel {
    Q_GADGET
    BR_JSON_MODEL(BRRecording)
    Q_PROPERTY(std::optional<QString> title MEMBER title_)
    Q_PROPERTY(qint32 orientation MEMBER orientation_)
    Q_PROPERTY(double duration MEMBER duration_)
    Q_PROPERTY(std::shared_ptr<BRInstallation> installation MEMBER installation_)

public:
    BRRecording() = default;
    ~BRRecording() override;
    // The defaulted comparison compares installation pointers, not the records they point to, so
    // two equal copies held in different objects compare unequal.
    bool operator==(const BRRecording &) const = default;

    const std::optional<QString> &title() const { return title_; }
    void setTitle(std::optional<QString> title) { title_ = std::move(title); }
    qint32 orientation() const { return orientation_; }
    void setOrientation(qint32 orientation) { orientation_ = orientation; }
    // Seconds.
    double duration() const { return duration_; }
    void setDuration(double duration) { duration_ = duration; }
    const std::shared_ptr<BRInstallation> &installation() const { return installation_; }
    void setInstallation(std::shared_ptr<BRInstallation> installation) {
        installation_ = std::move(installation);
    }

private:
    std::optional<QString> title_;
    // Zero remains when the JSON lacks these numbers.
    qint32 orientation_ = 0;
    double duration_ = 0;
    // An empty pointer is left out of the JSON, and a present record is converted as a nested
    // object.
    std::shared_ptr<BRInstallation> installation_;
};
