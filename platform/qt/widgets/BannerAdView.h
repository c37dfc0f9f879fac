#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <algorithm>

// A banner ad of a given size for an ad unit. The ad network is not part of this system: this
// provider loads nothing, so the banner stays an empty widget of its size. Main thread.
//
// Object name, for tests: "banner-ad".
class BannerAdView final : public QWidget {
public:
    explicit BannerAdView(const QSize &adSize, QWidget *parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("banner-ad"));
        resize(adSize.expandedTo(QSize(0, 0)));
    }

    // The ad size from a width and a height, never negative.
    static QSize adSizeFromCGSize(double width, double height) {
        return {std::max(0, static_cast<int>(width)), std::max(0, static_cast<int>(height))};
    }

    const QString &adUnitID() const { return adUnitID_; }
    void setAdUnitID(const QString &adUnitID) { adUnitID_ = adUnitID; }
    QWidget *rootViewController() const { return rootViewController_; }
    void setRootViewController(QWidget *controller) { rootViewController_ = controller; }
    // Starts loading, with the devices that get test ads.
    void loadRequest(const QStringList &testDevices) { testDevices_ = testDevices; }
    const QStringList &testDevices() const { return testDevices_; }

private:
    QString adUnitID_;
    QWidget *rootViewController_ = nullptr;  // not owned
    QStringList testDevices_;
};
