#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

// A full-screen ad for an ad unit. The ad network is not part of this system: this provider
// loads nothing, so an ad is never ready and presenting one shows nothing. Main thread.
class InterstitialAd {
public:
    explicit InterstitialAd(QString adUnitID) : adUnitID_(std::move(adUnitID)) {}

    const QString &adUnitID() const { return adUnitID_; }
    // Called when a presented ad has been closed.
    void setDidDismissScreen(std::function<void()> callback) {
        didDismissScreen_ = std::move(callback);
    }
    // Starts loading, with the devices that get test ads.
    void loadRequest(const QStringList &testDevices) { testDevices_ = testDevices; }
    bool isReady() const { return false; }
    void presentFromRootViewController(QWidget *) {}

private:
    QString adUnitID_;
    QStringList testDevices_;
    std::function<void()> didDismissScreen_;
};
