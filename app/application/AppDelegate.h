#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "platform/foundation/Error.h"

class Device;

// The application delegate: start-up in its fixed order, and the push token's way to the
// backend. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    // The backend client's set-up, before any delegate exists: from the backend configuration
    // file; without one the client stays unconfigured and sends nothing.
    static void initialize();

    explicit AppDelegate(QObject *parent = nullptr);

    // The window the storyboard start-up made.
    QWidget *window() const { return window_; }
    void setWindow(QWidget *window) { window_ = window; }

    // The screen that the recorder host records, whose shape picks the default orientation:
    // a HostDevice unless one is set here.
    void setRecordedScreen(std::shared_ptr<const Device> device) {
        recordedScreen_ = std::move(device);
    }

    // Overlay colours, tints, setting defaults (the settings file, "ST_VERSION",
    // "ST_VIDEO_ORIENTATION"), analytics, the app record, the installation post (only with a
    // configured backend client) and the push permission request. Always true.
    bool didFinishLaunchingWithOptions();

    void didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray &deviceToken);
    void didFailToRegisterForRemoteNotificationsWithError(const ErrorPtr &error);

    // Posts the current installation to "/installations/@" when the backend client is
    // configured, once its token has been read off the main thread; false when it is not
    // configured (nothing sent).
    static bool postCurrentInstallation();

private:
    QPointer<QWidget> window_;
    std::shared_ptr<const Device> recordedScreen_;
};
