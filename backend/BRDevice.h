#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "backend/BRJSONModel.h"

// The machine the application runs on, as the backend and the support mail see it.
class BRDevice : public BRJSONModel {
    Q_GADGET
    BR_JSON_MODEL(BRDevice)
    Q_PROPERTY(std::optional<QString> manufacturer MEMBER manufacturer_)
    Q_PROPERTY(std::optional<QString> model MEMBER model_)
    Q_PROPERTY(std::optional<QString> os MEMBER os_)
    Q_PROPERTY(std::optional<QString> osVersion MEMBER osVersion_)
    Q_PROPERTY(std::optional<QString> osLocale MEMBER osLocale_)
    Q_PROPERTY(qint32 displayWidth MEMBER displayWidth_)
    Q_PROPERTY(qint32 displayHeight MEMBER displayHeight_)
    Q_PROPERTY(bool jailbroken MEMBER jailbroken_)
    Q_PROPERTY(std::optional<QString> network MEMBER network_)
    Q_PROPERTY(std::optional<QString> country MEMBER country_)
    Q_PROPERTY(std::optional<QString> countryCode MEMBER countryCode_)
    Q_PROPERTY(std::optional<QString> city MEMBER city_)

public:
    BRDevice() = default;
    ~BRDevice() override;
    bool operator==(const BRDevice &) const = default;

    static QStringList mustExistProperties() { return {QStringLiteral("manufacturer")}; }

    // This machine, filled on the first call from the firmware, the system, the device layer
    // and the current locale (QLocale()), and shared from then on. Main thread.
    static std::shared_ptr<BRDevice> currentDevice();
    // A fresh record of this machine as it is now; currentDevice() keeps the first one.
    static BRDevice makeCurrentDevice();

    const std::optional<QString> &manufacturer() const { return manufacturer_; }
    void setManufacturer(std::optional<QString> value) { manufacturer_ = std::move(value); }
    const std::optional<QString> &model() const { return model_; }
    void setModel(std::optional<QString> value) { model_ = std::move(value); }
    const std::optional<QString> &os() const { return os_; }
    void setOs(std::optional<QString> value) { os_ = std::move(value); }
    const std::optional<QString> &osVersion() const { return osVersion_; }
    void setOsVersion(std::optional<QString> value) { osVersion_ = std::move(value); }
    // The first preferred language without its script, lower-cased ("en-us").
    const std::optional<QString> &osLocale() const { return osLocale_; }
    void setOsLocale(std::optional<QString> value) { osLocale_ = std::move(value); }
    // The main screen in pixels.
    qint32 displayWidth() const { return displayWidth_; }
    void setDisplayWidth(qint32 value) { displayWidth_ = value; }
    qint32 displayHeight() const { return displayHeight_; }
    void setDisplayHeight(qint32 value) { displayHeight_ = value; }
    bool jailbroken() const { return jailbroken_; }
    void setJailbroken(bool value) { jailbroken_ = value; }
    const std::optional<QString> &network() const { return network_; }
    void setNetwork(std::optional<QString> value) { network_ = std::move(value); }
    // The locale's country in the locale's own language, and its two-letter code.
    const std::optional<QString> &country() const { return country_; }
    void setCountry(std::optional<QString> value) { country_ = std::move(value); }
    const std::optional<QString> &countryCode() const { return countryCode_; }
    void setCountryCode(std::optional<QString> value) { countryCode_ = std::move(value); }
    const std::optional<QString> &city() const { return city_; }
    void setCity(std::optional<QString> value) { city_ = std::move(value); }

private:
    std::optional<QString> manufacturer_;
    std::optional<QString> model_;
    std::optional<QString> os_;
    std::optional<QString> osVersion_;
    std::optional<QString> osLocale_;
    qint32 displayWidth_ = 0;
    qint32 displayHeight_ = 0;
    bool jailbroken_ = false;
    std::optional<QString> network_;
    std::optional<QString> country_;
    std::optional<QString> countryCode_;
    std::optional<QString> city_;
};
