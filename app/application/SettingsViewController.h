#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>

#include "platform/qt/settings/SettingsPane.h"

class UserDefaults;

// The settings screen, generated from the settings bundle's Root.plist, and the registration
// of that file's defaults at launch. It is its own delegate: rows get the text on the left and
// the detail on the right (buttons and addresses a disclosure mark), "ST_SHARE_ME" opens the
// share sheet at its row, and "ST_SUPPORT" gets the support mail's body. Main thread only.
class SettingsViewController : public SettingsPane, public SettingsPaneDelegate {
    Q_OBJECT

public:
    explicit SettingsViewController(QWidget *parent = nullptr);
    ~SettingsViewController() override;

    // Registers the defaults of the "Settings" bundle's Root.plist with the standard user
    // defaults (never stored: a stored value wins).
    static void setupDefaultValues();
    static void setupDefaultValuesForSettingsName(const QString &name);
    static void setupDefaultValuesForSettingsFile(const QString &path);
    // Registers one default; nothing when either is missing.
    static void updateDefaultValue(const QVariant &value, const QString &key);

    // The support mail's body: the request line, the device line and the maker's handle.
    static QString supportMailBody();

protected:
    void viewDidLoad() override;

private:
    void settingsViewControllerDidEnd(SettingsPane *sender) override;
    void configureCell(SettingsPane *sender, SettingsRow *cell,
                       const SettingsRowDescription &specifier) override;
    void buttonTapped(SettingsPane *sender, const SettingsRowDescription &specifier,
                      SettingsRow *cell) override;
    QString mailComposeBody(SettingsPane *sender, const SettingsRowDescription &specifier) override;
    // The "ST_FLOAT_MARKER" change handler: nothing to do while the screen shows.
    void observeValueForKeyPath(const QString &keyPath, const QVariant &oldValue,
                                const QVariant &newValue);

    // The store observed and the observation's token (0: none).
    std::weak_ptr<UserDefaults> observedDefaults_;
    int floatMarkerObservation_ = 0;
};
