#pragma once

#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "backend/BRJSONModel.h"

// The application as the backend knows it.
class BRApp : public BRJSONModel {
    Q_GADGET
    BR_JSON_MODEL(BRApp)
    Q_PROPERTY(std::optional<QString> bundleId MEMBER bundleId_)
    Q_PROPERTY(std::optional<QString> version MEMBER version_)
    Q_PROPERTY(std::optional<QString> appId MEMBER appId_)
    Q_PROPERTY(std::optional<QString> name MEMBER name_)
    Q_PROPERTY(std::optional<QString> displayName MEMBER displayName_)
    Q_PROPERTY(std::optional<QUrl> storeUrl MEMBER storeUrl_)

public:
    BRApp() = default;
    ~BRApp() override;
    bool operator==(const BRApp &) const = default;

    static QStringList mustExistProperties() {
        return {QStringLiteral("bundleId"), QStringLiteral("version")};
    }

    // The running application: bundle id and "CFBundleVersion" from the bundle, made on the
    // first call and shared from then on. Main thread.
    static std::shared_ptr<BRApp> me();
    // Sets the other fields of me(); the store URL is none when the text is not a URL. Sends
    // nothing.
    static void updateMyself(const QString &appId, const QString &name, const QString &displayName,
                             const QString &storeUrl);

    const std::optional<QString> &bundleId() const { return bundleId_; }
    void setBundleId(std::optional<QString> bundleId) { bundleId_ = std::move(bundleId); }
    const std::optional<QString> &version() const { return version_; }
    void setVersion(std::optional<QString> version) { version_ = std::move(version); }
    const std::optional<QString> &appId() const { return appId_; }
    void setAppId(std::optional<QString> appId) { appId_ = std::move(appId); }
    const std::optional<QString> &name() const { return name_; }
    void setName(std::optional<QString> name) { name_ = std::move(name); }
    const std::optional<QString> &displayName() const { return displayName_; }
    void setDisplayName(std::optional<QString> displayName) {
        displayName_ = std::move(displayName);
    }
    const std::optional<QUrl> &storeUrl() const { return storeUrl_; }
    void setStoreUrl(std::optional<QUrl> storeUrl) { storeUrl_ = std::move(storeUrl); }

private:
    std::optional<QString> bundleId_;
    std::optional<QString> version_;
    std::optional<QString> appId_;
    std::optional<QString> name_;
    std::optional<QString> displayName_;
    std::optional<QUrl> storeUrl_;
};
