#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "backend/BRApp.h"
#include "backend/BRDevice.h"
#include "backend/BRJSONModel.h"
#include "backend/BRUser.h"

// One installation of the application: its token, its push token and the app, user and
// device records it carries (shared, so that a change to BRApp::me() shows in every later
// post of the current installation).
class BRInstallation : public BRJSONModel {
    Q_GADGET
    BR_JSON_MODEL(BRInstallation)
    Q_PROPERTY(std::optional<QString> token MEMBER token_)
    Q_PROPERTY(std::optional<QString> apnToken MEMBER apnToken_)
    Q_PROPERTY(std::shared_ptr<BRApp> app MEMBER app_)
    Q_PROPERTY(std::shared_ptr<BRUser> user MEMBER user_)
    Q_PROPERTY(std::shared_ptr<BRDevice> device MEMBER device_)

public:
    BRInstallation() = default;
    ~BRInstallation() override;
    bool operator==(const BRInstallation &) const = default;

    static QStringList mustExistProperties() { return {QStringLiteral("token")}; }

    // The secret-store key of the installation token, in the application's scope.
    static constexpr const char *kInstallationTokenKey = "InstallationTokenKey";

    // This installation: getToken(), BRApp::me(), no user, BRDevice::currentDevice(); made
    // on the first call and shared from then on. Main thread.
    static std::shared_ptr<BRInstallation> currentInstallation();
    // Calls `done` on the main thread with currentInstallation(), whose token is read off the
    // main thread when the installation is not made yet; unless `context` is gone by then.
    // Main thread.
    static void currentInstallationInBackground(
        QObject *context, std::function<void(const std::shared_ptr<BRInstallation> &)> done);
    // Sets the push token of currentInstallation() and returns it. Sends nothing.
    static std::shared_ptr<BRInstallation> updateCurrentInstallation(const QString &pushToken);
    // The token kept in the secret store; on the first launch a new upper-case UUID, stored
    // there (a failed store is ignored and the new token used anyway). Blocks on the store.
    static QString getToken();

    const std::optional<QString> &token() const { return token_; }
    void setToken(std::optional<QString> token) { token_ = std::move(token); }
    const std::optional<QString> &apnToken() const { return apnToken_; }
    void setApnToken(std::optional<QString> apnToken) { apnToken_ = std::move(apnToken); }
    const std::shared_ptr<BRApp> &app() const { return app_; }
    void setApp(std::shared_ptr<BRApp> app) { app_ = std::move(app); }
    const std::shared_ptr<BRUser> &user() const { return user_; }
    void setUser(std::shared_ptr<BRUser> user) { user_ = std::move(user); }
    const std::shared_ptr<BRDevice> &device() const { return device_; }
    void setDevice(std::shared_ptr<BRDevice> device) { device_ = std::move(device); }

private:
    std::optional<QString> token_;
    std::optional<QString> apnToken_;
    std::shared_ptr<BRApp> app_;
    std::shared_ptr<BRUser> user_;
    std::shared_ptr<BRDevice> device_;
};
